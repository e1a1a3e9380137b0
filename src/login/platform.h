#pragma once

// Start at login through an XDG autostart entry in ~/.config/autostart, named
// after the product. The entry lives under the home folder whatever
// XDG_CONFIG_HOME says. Blocks on file access; keeps no state and takes no
// lock.

#include "common/result.h"

namespace wl::login::platform {

// Whether the autostart entry exists. Errors read as false.
bool is_enabled();

// Writes the entry anew (enabled) or deletes it (disabled; a missing entry is
// already disabled). The error is "Could not change Start at login: ...".
Result<void> set(bool enabled);

}  // namespace wl::login::platform
