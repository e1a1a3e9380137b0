#pragma once

// A stand-in for the desktop application behind the control server: a tiny
// controller (a session flag and the held commands with their release
// callbacks, behind one mutex, released in registration order under that
// mutex like the real one) that records every call made to it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/server.h"

namespace wl::ipc::test {

class TestHooks : public Hooks {
 public:
  struct Held {
    std::uint32_t id;
    std::string name;
    std::string cwd;
    std::uint32_t pid;
    ReleaseCallback release;
  };
  struct Ended {
    std::uint32_t id;
    std::optional<Outcome> outcome;
  };

  // Each call as one line ("count cli_command", "dispatch on", "add 1 make",
  // "ended 1 exited 0"), for probes that show them to a test in another
  // process. Called under the mutex.
  std::function<void(const std::string&)> report;
  // Runs after a command is registered and before add_command returns, with
  // the mutex released: the moment just before the server writes its reply.
  std::function<void()> after_add;
  // Runs when a request reaches dispatch, before anything of it is done,
  // with the mutex released: the request is being carried out.
  std::function<void(const Request&)> before_dispatch;
  // Runs when the application is asked to quit, before anything of it is
  // done, with the mutex released.
  std::function<void()> before_quit;

  bool sharing_usage() override {
    std::lock_guard lock(mutex_);
    return share_usage_;
  }

  void count(bool enabled, std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (!enabled) return;
    ++counts_[std::string(name)];
    note("count " + std::string(name));
  }

  Result<controller::Status> dispatch(const Request& request) override {
    if (before_dispatch) before_dispatch(request);
    std::lock_guard lock(mutex_);
    dispatched_.emplace_back(request.cmd());
    note("dispatch " + std::string(request.cmd()));
    if (std::holds_alternative<Request::On>(request.kind)) session_ = true;
    if (std::holds_alternative<Request::Off>(request.kind) ||
        std::holds_alternative<Request::Toggle>(request.kind))
      turn_off_locked();
    if (auto* extend = std::get_if<Request::Extend>(&request.kind); extend && extend->seconds == 0)
      return fail("Extend by more than zero.");
    return status_locked();
  }

  void quit() override {
    if (before_quit) before_quit();
    std::lock_guard lock(mutex_);
    ++quits_;
    note("quit");
    turn_off_locked();
  }

  AddedCommand add_command(std::string name, std::string cwd, std::uint32_t pid,
                           ReleaseCallback release) override {
    AddedCommand added;
    {
      std::lock_guard lock(mutex_);
      added.id = next_id_++;
      note("add " + std::to_string(added.id) + " " + name);
      held_.push_back({added.id, std::move(name), std::move(cwd), pid, std::move(release)});
      added.status = status_locked();
      changed_.notify_all();
    }
    if (after_add) after_add();
    return added;
  }

  void command_ended(std::uint32_t id, std::optional<Outcome> outcome) override {
    std::lock_guard lock(mutex_);
    std::erase_if(held_, [id](const Held& h) { return h.id == id; });  // not released
    note("ended " + std::to_string(id) + " " + describe(outcome));
    ended_.push_back({id, std::move(outcome)});
  }

  // What turning keeping awake off does in the application: every held
  // command's callback once, in order, under the lock.
  void turn_off() {
    std::lock_guard lock(mutex_);
    turn_off_locked();
  }

  void set_session(bool on) {
    std::lock_guard lock(mutex_);
    session_ = on;
  }

  int count_of(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
  }
  std::map<std::string, int> counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  std::vector<std::string> dispatched() {
    std::lock_guard lock(mutex_);
    return dispatched_;
  }
  std::vector<Ended> ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  std::vector<Held> held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  int quits() {
    std::lock_guard lock(mutex_);
    return quits_;
  }

  // Waits until `ready(*this)` holds, checked under the lock after every
  // change; false after `limit`.
  template <class Pred>
  bool wait_until(Pred ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ready(state()); });
  }

  struct State {
    const std::map<std::string, int>& counts;
    const std::vector<std::string>& dispatched;
    const std::vector<Held>& held;
    const std::vector<Ended>& ended;
    int quits;
  };

  static std::string describe(const std::optional<Outcome>& outcome) {
    if (!outcome) return "none";
    if (auto* e = std::get_if<Outcome::Exited>(&outcome->kind))
      return "exited " + std::to_string(e->code);
    if (std::holds_alternative<Outcome::Interrupted>(outcome->kind)) return "interrupted";
    return "signaled " + std::get<Outcome::Signaled>(outcome->kind).name;
  }

 private:
  State state() const { return {counts_, dispatched_, held_, ended_, quits_}; }

  void note(const std::string& line) {
    if (report) report(line);
    changed_.notify_all();
  }

  void turn_off_locked() {
    session_ = false;
    auto held = std::exchange(held_, {});
    for (auto& h : held) h.release();
    note("turned off");
  }

  controller::Status status_locked() const {
    controller::Status s;
    s.session = session_;
    s.active = session_ || !held_.empty();
    for (const auto& h : held_) s.commands.push_back({h.id, h.name, h.cwd, h.pid, 0, 0});
    return s;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool share_usage_ = true;
  bool session_ = false;
  std::uint32_t next_id_ = 1;
  std::map<std::string, int> counts_;
  std::vector<std::string> dispatched_;
  std::vector<Held> held_;
  std::vector<Ended> ended_;
  int quits_ = 0;
};

}  // namespace wl::ipc::test
