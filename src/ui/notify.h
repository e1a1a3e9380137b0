#pragma once

#include <string>

namespace wl::ui {

// Shows a desktop notification (org.freedesktop.Notifications) with the
// product name as the application name. Never blocks the caller, from any
// thread; a failure is dropped.
void notify(const std::string& title, const std::string& body);

}  // namespace wl::ui
