#pragma once

// The running application's shared state: the one controller behind the one
// mutex, reached by every thread.
//
// Lock order: App::mutex first; the usage store's lock is taken only while
// App::mutex is held or on its own, never the other way round. No thread
// waits for the UI thread while it holds App::mutex: UI handlers take it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "controller/controller.h"

namespace wl::lib {

class App {
 public:
  explicit App(controller::Controller controller) : ctl(std::move(controller)) {}

  std::mutex mutex;
  controller::Controller ctl;  // guarded by mutex

  // Stamps a snapshot taken under `mutex` (`lock` proves it is held), so
  // that the tray and the page can drop one that reaches them after a newer
  // one.
  std::uint64_t stamp(const std::unique_lock<std::mutex>& lock) {
    (void)lock;
    return ++seq_;
  }

  // The status monitor sleeps while nothing is on; every change of the
  // controller wakes it. `lock` must hold `mutex`.
  void changed(const std::unique_lock<std::mutex>& lock) {
    (void)lock;
    changed_ = true;
    monitor_wakeup_.notify_one();
  }
  void wait_for_change(std::unique_lock<std::mutex>& lock) {
    monitor_wakeup_.wait(lock, [this] { return changed_; });
    changed_ = false;
  }

 private:
  std::uint64_t seq_ = 0;  // guarded by mutex
  bool changed_ = false;   // guarded by mutex
  std::condition_variable monitor_wakeup_;
};

// A status and the stamp it was taken with.
struct Snapshot {
  controller::Status status;
  std::uint64_t seq = 0;
};

}  // namespace wl::lib
