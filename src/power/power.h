#pragma once

// Whether the machine runs on battery. Blocks on a few small sysfs reads;
// keeps no state and takes no lock.

#include <string>

namespace wl::power {

// True when a system battery is discharging. Batteries of attached devices
// do not count, and anything that cannot be read counts as not on battery.
bool on_battery();

// The same over another power-supply folder, for tests.
bool on_battery_at(const std::string& power_supply_dir);

}  // namespace wl::power
