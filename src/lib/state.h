#pragma once

// The running application's shared state: the one controller behind the one
// mutex, reached by every thread.
//
// Lock order: App::mutex first; the usage store's lock is taken only while
// App::mutex is held or on its own, never the other way round. No thread
// waits for the UI thread while it holds App::mutex: UI handlers take it.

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

 private:
  std::uint64_t seq_ = 0;  // guarded by mutex
};

// A status and the stamp it was taken with.
struct Snapshot {
  controller::Status status;
  std::uint64_t seq = 0;
};

}  // namespace wl::lib
