#pragma once

// The running application, `App`: its shared state (the one controller
// behind the one lock, reached by every thread), the one road by which that
// changes, and the desktop around it. Its start-up and event loop are in
// run.h.
//
// Lock order: the controller's lock first; the usage store's lock is taken
// only while the controller's is held or on its own, never the other way
// round; the updater's lock only with the controller's released. No thread
// waits for the UI thread while it holds the controller's lock: UI handlers
// take it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "common/owning_lock.h"
#include "common/result.h"
#include "controller/controller.h"
#include "ipc/server.h"
#include "usage/usage.h"

namespace wl::lib {

// A status and the stamp it was taken with, under the controller's lock, so
// that the tray and the page can drop one that reaches them after a newer
// one.
struct Snapshot {
  controller::Status status;
  std::uint64_t seq = 0;
};

// What the application needs of the desktop around the controller: the tray,
// the page, the updater, the UI thread, the hot-key grab, the power source
// and notifications. The application hands in the real one; tests hand in
// stand-ins. Every call but `on_battery` is made with the controller's lock
// released.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows the snapshot in the tray and sends it to the page. Any thread;
  // never blocks.
  virtual void push(const Snapshot& snapshot) = 0;
  // The updater's record for every status; none while no update is known.
  virtual std::optional<controller::UpdateStatus> update_status() = 0;
  // A desktop notification; a failure is dropped. Any thread.
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // Runs `fn` on the UI thread and waits for it (inline on the UI thread).
  virtual void run_on_ui(const std::function<void()>& fn) = 0;
  // Makes `text` the one global shortcut. UI thread only.
  virtual Result<void> register_hotkey(const std::string& text) = 0;
  // Whether the machine runs on battery. Called under the controller's lock:
  // it only reads a few local files.
  virtual bool on_battery() = 0;
  // Shows the popover and asks the page to confirm turning off. Any thread.
  virtual void confirm_off() = 0;
  // Asks the event loop to end with `code`. Any thread.
  virtual void quit_loop(int code) = 0;

  // The popover: shows it (the first show also lets the page hear the
  // application's events), hides it (the time is noted) or sets its height.
  // UI thread.
  virtual void show_popover() = 0;
  virtual void hide_popover() = 0;
  virtual Result<void> resize_popover(double height) = 0;
  // Hands a web address to the desktop's default handler; the error is the
  // desktop's text. UI thread.
  virtual Result<void> open_uri(const std::string& uri) = 0;
  // The updater: installs the known update (or downloads it first), or
  // records a dismissed version. Neither blocks; both push what changed.
  virtual void install_update() = 0;
  virtual void dismiss_update(const std::string& version) = 0;
  // Posts the sign-up body to the maker's usage service. Blocks for the
  // whole request: never on the UI thread, never under a lock.
  virtual Result<void> post_signup(std::string_view body_json) = 0;
  // Runs `fn` on a thread of its own, never the UI thread. Any thread.
  virtual void run_in_background(std::function<void()> fn) = 0;
};

// One operation on the controller, run under its lock. It must not block on
// a peer or wait for the UI thread.
using Operation = std::function<Result<void>(controller::Controller&)>;

class App {
 public:
  App(controller::Controller controller, Desktop& around,
      usage::SharedStore& counters = usage::STORE)
      : desktop(around), usage(counters), state_(std::move(controller)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Desktop& desktop;
  usage::SharedStore& usage;

  // The one road by which the controller changes: under its lock, `op`, then
  // the status monitor is woken (whatever `op` returned: a failed operation
  // may still have changed something, such as a session started whose new
  // default length could not be saved) and, when `op` succeeded, a stamped
  // snapshot is taken; then the lock is released and the update record is
  // filled in. Nothing is pushed.
  Result<Snapshot> apply(const Operation& op);

  // `apply`, then the snapshot is pushed to the tray and the page. A failed
  // operation pushes nothing; the monitor shows what it left behind.
  Result<Snapshot> change(const Operation& op);

  // The controller, for reading only, under its lock.
  template <class F>
  auto read(F&& f) {
    auto guard = state_.lock();
    return std::forward<F>(f)(std::as_const(guard->ctl));
  }

  // The current status with its update record.
  controller::Status status();

  // For the status monitor: under the lock, `step` (which may end the
  // session without counting as a change to wake for) and a stamped
  // snapshot, with the count of changes seen so far.
  struct Observed {
    Snapshot snapshot;
    std::uint64_t changes = 0;
  };
  Observed observe(const std::function<void(controller::Controller&)>& step);

  // Waits, while nothing keeps the machine awake, until a change after the
  // `seen`th, or until `stop`. Returns at once while anything is active.
  void wait_while_idle(std::uint64_t seen, std::stop_token stop);

  // Sleeps for `d` or until `stop`.
  void pause(std::chrono::milliseconds d, std::stop_token stop);

  // The control channel, once it serves.
  void set_channel(ipc::Server channel);
  // The first step of quitting or restarting (ipc::Server::stop); nothing
  // before the channel serves. Never with the controller's lock held.
  void stop_channel();

 private:
  struct Guarded {
    explicit Guarded(controller::Controller c) : ctl(std::move(c)) {}
    controller::Controller ctl;
    std::uint64_t seq = 0;      // stamp of the newest snapshot
    std::uint64_t changes = 0;  // operations that may have changed ctl
  };

  Snapshot stamped(Guarded& g) { return {g.ctl.status(), ++g.seq}; }
  void fill_update(Snapshot& s) { s.status.update = desktop.update_status(); }

  OwningLock<Guarded> state_;
  std::condition_variable_any wakeup_;  // waited on with state_'s lock

  std::mutex channel_mutex_;
  std::optional<ipc::Server> channel_;  // guarded by channel_mutex_
};

}  // namespace wl::lib
