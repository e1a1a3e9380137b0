#pragma once

#include <cstdint>
#include <optional>

#include "lib/state.h"

namespace wl::lib {

// Starts the status monitor: every 250 ms it ends a session whose time is up,
// or that runs on battery with stopOnBattery set, notifies when notifyOnEnd
// is on, and pushes the status to the tray and the page whenever it changed.
// The thread runs until the process ends.
void start_monitor(App& app);

// One pass of the monitor. `pass` counts passes from 1; the power source is
// read on every 20th while a session runs with stopOnBattery set. Returns the
// snapshot to push, or none when it equals `last_pushed`.
std::optional<Snapshot> monitor_pass(App& app, std::uint32_t pass,
                                     const std::optional<controller::Status>& last_pushed);

}  // namespace wl::lib
