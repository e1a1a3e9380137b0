#pragma once

// The tray's two images, built into the program. The indicator library wants
// icon names looked up in a folder, so they are written out at start-up.

#include <string>
#include <string_view>

#include "common/result.h"

namespace wl::tray::icons {

// Icon names: the files are these names with ".png".
inline constexpr std::string_view kOff = "wakelantern-off";
inline constexpr std::string_view kOn = "wakelantern-on";

// Checks that both images decode, writes them into a folder only this user
// can reach (XDG_RUNTIME_DIR/app.marrowby.wakelantern/icons, else "icons" in
// the support folder) and returns that folder. UI thread or any thread: it
// touches no shared state.
Result<std::string> install();

}  // namespace wl::tray::icons
