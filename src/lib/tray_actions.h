#pragma once

// The tray menu's view of the application: every item's action goes through
// the App (requests, quitting) or its Desktop (the popover, the updater, the
// opener, notifications), never around them.

#include <memory>

#include "lib/app.h"
#include "tray/tray.h"

namespace wl::lib {

std::shared_ptr<tray::Actions> tray_actions(App& app);

}  // namespace wl::lib
