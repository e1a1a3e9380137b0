#pragma once

// The tray application's start-up, event loop and shutdown around the `App`
// of app.h.

namespace wl::lib {

// The tray application: runs the event loop until the application exits and
// returns the process exit code.
int run();

}  // namespace wl::lib
