/*
 * Builds the App over recording and movable test doubles and confines everything it writes to a
 * scratch home and config folder. AppTest creates the App on the first app() call, wiring the
 * Controller to the shared clock's reader, the recording desktop and the usage counters; later
 * calls return that same App. Tests set refusals, power state and updates on the desktop before
 * dispatching and read its recorded copies afterwards. All desktop state sits under one mutex,
 * with a condition variable so threads can wait for pushes.
 */
#pragma once

// The application's shared state over stand-ins: the recording keep-awake
// facility, a clock the test moves, a desktop that records what reaches the
// tray, the page and the notification service, and a scratch home and
// support folder. No desktop service is needed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/scratch.h"
#include "controller/fakes.h"
#include "lib/app.h"
#include "paths/paths.h"
#include "usage/usage.h"

namespace wl::lib::test {

// A wall clock that moves only when told, readable from any thread.
class SharedClock {
 public:
  // Starts at the same second count as FakeClock, so both clocks agree on the starting instant.
  static constexpr std::int64_t kStart = controller::test::FakeClock::kStart;

  // The lambda holds its own copy of the shared pointer, so a reader keeps the counter alive and
  // sees every later advance().
  controller::WallClock reader() const {
    return [nanos = nanos_] { return controller::WallTime(std::chrono::nanoseconds(*nanos)); };
  }
  // Atomic addition, so a reader on another thread never sees a half-written value.
  void advance(std::chrono::nanoseconds d) { *nanos_ += d.count(); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> nanos_ = std::make_shared<std::atomic<std::int64_t>>(
      std::chrono::nanoseconds(std::chrono::seconds(kStart)).count());
};

struct Notification {
  std::string title;
  std::string body;
  bool operator==(const Notification&) const = default;
};

// Lets gtest print a Notification as {"title", "body"} in failure messages.
inline void PrintTo(const Notification& n, std::ostream* os) {
  *os << "{\"" << n.title << "\", \"" << n.body << "\"}";
}

// Records everything the application hands to the desktop. Thread-safe: the
// status monitor calls it from its own thread.
class RecordingDesktop : public Desktop {
 public:
  // Waking changed_ lets wait_for_push re-check its condition.
  void push(const Snapshot& s) override {
    std::lock_guard lock(mutex_);
    pushes_.push_back(s);
    changed_.notify_all();
  }
  std::optional<controller::UpdateStatus> update_status() override {
    std::lock_guard lock(mutex_);
    return update_;
  }
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    notifications_.push_back({title, body});
    changed_.notify_all();
  }
  // The UI thread is a thread of its own here: a caller that waited for it
  // while holding the controller's lock would hang the test.
  void run_on_ui(const std::function<void()>& fn) override {
    // The thread id is recorded before fn runs, so register_hotkey called inside fn passes its
    // thread check. join makes the call synchronous, which is also why capturing by reference is
    // sound.
    std::thread([&] {
      {
        std::lock_guard lock(mutex_);
        ui_thread_ = std::this_thread::get_id();
      }
      fn();
    }).join();
  }
  Result<void> register_hotkey(const std::string& text) override {
    std::lock_guard lock(mutex_);
    // The thread check comes before the refusal, so a call off the UI thread fails even when no
    // refusal is set; hotkey_ changes only on success.
    if (ui_thread_ != std::this_thread::get_id()) return fail("registered off the UI thread");
    if (refuse_hotkey_) return fail(*refuse_hotkey_);
    hotkey_ = text;
    return {};
  }
  bool on_battery() override {
    std::lock_guard lock(mutex_);
    ++power_reads_;
    return on_battery_;
  }
  void confirm_off() override {
    std::lock_guard lock(mutex_);
    ++confirmations_;
  }
  void quit_loop(int code) override {
    std::lock_guard lock(mutex_);
    quit_code_ = code;
  }
  void show_popover() override {
    std::lock_guard lock(mutex_);
    ++shows_;
  }
  void hide_popover() override {
    std::lock_guard lock(mutex_);
    ++hides_;
  }
  Result<void> resize_popover(double height) override {
    std::lock_guard lock(mutex_);
    // The height is recorded even when the resize is refused, as are the uri and signup body
    // below.
    heights_.push_back(height);
    if (refuse_resize_) return fail(*refuse_resize_);
    return {};
  }
  Result<void> open_uri(const std::string& uri) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(uri);
    if (refuse_open_) return fail(*refuse_open_);
    return {};
  }
  void install_update() override {
    std::lock_guard lock(mutex_);
    ++installs_;
  }
  void dismiss_update(const std::string& version) override {
    std::lock_guard lock(mutex_);
    dismissed_.push_back(version);
  }
  Result<void> post_signup(std::string_view body_json) override {
    std::lock_guard lock(mutex_);
    signups_.emplace_back(body_json);
    if (refuse_signup_) return fail(*refuse_signup_);
    return {};
  }
  // A thread of its own, joined when the desktop goes.
  void run_in_background(std::function<void()> fn) override {
    // The std::thread starts as soon as it is emplaced; if fn calls back into the desktop it
    // simply waits for this lock to be released.
    std::lock_guard lock(mutex_);
    background_.emplace_back(std::move(fn));
  }
  ~RecordingDesktop() override { join_background(); }
  void join_background() {
    // The threads are swapped out under the lock and joined without it, so background work that
    // calls locked desktop methods can finish instead of deadlocking.
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(background_);
    }
    for (auto& t : threads) t.join();
  }

  // What the test sets.
  void set_on_battery(bool on) {
    std::lock_guard lock(mutex_);
    on_battery_ = on;
  }
  void refuse_hotkey(std::string error) {
    std::lock_guard lock(mutex_);
    refuse_hotkey_ = std::move(error);
  }
  void set_update(std::optional<controller::UpdateStatus> update) {
    std::lock_guard lock(mutex_);
    update_ = std::move(update);
  }
  void refuse_resize(std::string error) {
    std::lock_guard lock(mutex_);
    refuse_resize_ = std::move(error);
  }
  void refuse_open(std::string error) {
    std::lock_guard lock(mutex_);
    refuse_open_ = std::move(error);
  }
  void refuse_signup(std::string error) {
    std::lock_guard lock(mutex_);
    refuse_signup_ = std::move(error);
  }

  // What the test reads.
  std::vector<Snapshot> pushes() {
    // Getters return copies taken under the lock, so tests can inspect them while other threads
    // keep recording.
    std::lock_guard lock(mutex_);
    return pushes_;
  }
  std::vector<Notification> notifications() {
    std::lock_guard lock(mutex_);
    return notifications_;
  }
  std::optional<std::string> hotkey() {
    std::lock_guard lock(mutex_);
    return hotkey_;
  }
  int power_reads() {
    std::lock_guard lock(mutex_);
    return power_reads_;
  }
  int confirmations() {
    std::lock_guard lock(mutex_);
    return confirmations_;
  }
  std::optional<int> quit_code() {
    std::lock_guard lock(mutex_);
    return quit_code_;
  }
  int shows() {
    std::lock_guard lock(mutex_);
    return shows_;
  }
  int hides() {
    std::lock_guard lock(mutex_);
    return hides_;
  }
  std::vector<double> heights() {
    std::lock_guard lock(mutex_);
    return heights_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  int installs() {
    std::lock_guard lock(mutex_);
    return installs_;
  }
  std::vector<std::string> dismissed() {
    std::lock_guard lock(mutex_);
    return dismissed_;
  }
  std::vector<std::string> signups() {
    std::lock_guard lock(mutex_);
    return signups_;
  }

  // Waits until `done` holds over the pushes, or fails after a generous
  // deadline that only bounds a hang.
  bool wait_for_push(const std::function<bool(const Snapshot&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      // Every recorded push is checked, not just the newest, so a push that arrived before the
      // call also counts; false means the 30-second deadline passed.
      for (const auto& s : pushes_)
        if (done(s)) return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Snapshot> pushes_;
  std::vector<Notification> notifications_;
  std::optional<controller::UpdateStatus> update_;
  std::optional<std::string> refuse_hotkey_;
  std::optional<std::string> hotkey_;
  std::thread::id ui_thread_;
  bool on_battery_ = false;
  int power_reads_ = 0;
  int confirmations_ = 0;
  std::optional<int> quit_code_;
  int shows_ = 0;
  int hides_ = 0;
  std::vector<double> heights_;
  std::optional<std::string> refuse_resize_;
  std::vector<std::string> opened_;
  std::optional<std::string> refuse_open_;
  int installs_ = 0;
  std::vector<std::string> dismissed_;
  std::vector<std::string> signups_;
  std::optional<std::string> refuse_signup_;
  std::vector<std::thread> background_;
};

class AppTest : public ::testing::Test {
 protected:
  // HOME and XDG_CONFIG_HOME point into the scratch folder and XDG_RUNTIME_DIR is unset. Home is
  // created up front because some writes, such as the autostart entry, go beneath it.
  AppTest() {
    env_.set("HOME", scratch_ / "home")
        .set("XDG_CONFIG_HOME", scratch_ / "config")
        .set("XDG_RUNTIME_DIR", std::nullopt);
    std::filesystem::create_directories(scratch_ / "home");
  }

  // The application over `settings`; built once per test.
  App& app(controller::Settings settings = {}) {
    if (!app_)
      app_.emplace(controller::Controller(std::move(settings), clock_.reader()), desktop_,
                   counters_);
    return *app_;
  }

  std::string support_file(const std::string& name) const {
    // Every file the App keeps lands in this one folder under the scratch config home.
    return scratch_ / ("config/app.marrowby.wakelantern/" + name);
  }

  // Copies the counts while holding the store's lock.
  std::map<std::string, std::uint32_t> counts() { return counters_.lock()->counts; }

  // Background work may still use the application.
  ~AppTest() override { desktop_.join_background(); }

  ::wl::test::ScratchDir scratch_;
  ::wl::test::ScopedEnv env_;
  controller::test::FacilityScope facility_;
  SharedClock clock_;
  RecordingDesktop desktop_;
  usage::SharedStore counters_;
  // Members are destroyed in reverse order, so the App goes before the desktop and counters it
  // refers to, and the scratch folder is removed last.
  std::optional<App> app_;
};

}  // namespace wl::lib::test
