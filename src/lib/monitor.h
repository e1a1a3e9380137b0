#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "controller/status.h"
#include "lib/app.h"

namespace wl::lib {

// The status monitor: every 250 ms it ends a session whose time is up (by
// the controller's clock), or that runs on battery with stopOnBattery set,
// notifies when notifyOnEnd is on, and pushes the status to the tray and the
// page whenever it changed. While nothing keeps the machine awake it sleeps
// until the controller changes.
class Monitor {
 public:
  explicit Monitor(App& app) : app_(app) {}

  // One pass: ends the session when its time is up or it runs on battery,
  // notifies, and pushes the status when it differs from the last one
  // pushed. The power source is read on every 20th pass while a session runs
  // with stopOnBattery set.
  void pass();

  // Passes every 250 ms until `stop`, sleeping through idle stretches.
  void run(std::stop_token stop);

 private:
  App& app_;
  std::uint32_t passes_ = 0;  // wraps
  std::optional<controller::Status> last_pushed_;
  std::uint64_t changes_seen_ = 0;
};

// Starts the monitor on a thread of its own that runs until the process
// ends. A thread that cannot be started is logged.
void start_monitor(App& app);

}  // namespace wl::lib
