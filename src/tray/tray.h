#pragma once

// The tray icon and its menu: the application's permanent face. `build`
// creates them once at start-up; `update` keeps them in step with every new
// status, rebuilding the menu only when its structure changes and otherwise
// rewriting the clocks in place; `on_menu` carries out a clicked item.
//
// Threads: every tray and menu call happens on the UI thread. `update` may be
// called from any thread and hands its work over; everything else here is
// for the UI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "controller/status.h"
#include "ipc/messages.h"

namespace wl::tray {

// What the menu's items do, provided by the desktop application. Called on
// the UI thread, with no tray lock held.
class Actions {
 public:
  virtual ~Actions() = default;

  // The status with its update record filled in.
  virtual controller::Status current_status() = 0;
  // Applies one request and fans the new status out; the error is the
  // sentence to show.
  virtual Result<controller::Status> dispatch(const ipc::Request& request) = 0;
  // Turns off, or asks for confirmation while wrapped commands keep the
  // machine awake.
  virtual void toggle_or_confirm() = 0;
  virtual void quit() = 0;
  // Every show of the popover goes this way (the menu, a left click on the
  // icon, the confirm-off road): the first one also starts the page's events.
  virtual void show_popover() = 0;
  // Sends the page event "confirm-off"; an error is dropped.
  virtual void emit_confirm_off() = 0;
  // Installs the known update, or downloads it first.
  virtual void install_update() = 0;
  // Hands a link to the desktop's default handler; the error is its text.
  virtual Result<void> open_uri(const std::string& uri) = 0;
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

// Creates the icon (identifier "wakelantern", the "off" image, the tooltip of
// the current status) with its menu, and registers the state. A left click
// on the icon toggles the popover; a right click opens the menu. The error
// is the first failure: the menu, an image, the icon. UI thread.
Result<void> build(std::shared_ptr<Actions> actions);

// Brings icon and menu in step with `status`. `seq` orders snapshots taken on
// different threads: the caller stamps it when it takes the snapshot (under
// the controller lock), and a snapshot older than the last one applied is
// dropped. Any thread; the work runs on the UI thread, inline when called
// there. Errors of the tray calls are dropped.
void update(controller::Status status, std::uint64_t seq);

// Carries out the menu item `id` ("open", "toggle", "on-900", ...); unknown
// ids are ignored. UI thread.
void on_menu(std::string_view id);

// Shows the popover and asks the page to confirm turning off. UI thread.
void confirm_off();

}  // namespace wl::tray
