#pragma once

namespace wl::lib {

// The tray application: runs the event loop until the application exits and
// returns the process exit code.
int run();

}  // namespace wl::lib
