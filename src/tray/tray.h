#pragma once

// The tray icon and its menu: the application's permanent face. `build`
// creates them once at start-up; `update` keeps them in step with every new
// status, rebuilding the menu only when its structure changes and otherwise
// rewriting the clocks in place; `on_menu` carries out a clicked item.
//
// Threads: every tray and menu call happens on the UI thread. `update` may be
// called from any thread and hands its work over; everything else here is
// for the UI thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/gobject.h"
#include "common/result.h"
#include "controller/status.h"
#include "ipc/messages.h"
#include "tray/texts.h"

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
  virtual void show_popover() = 0;
  // Sends the page event "confirm-off"; an error is dropped.
  virtual void emit_confirm_off() = 0;
  // Installs the known update, or downloads it first.
  virtual void install_update() = 0;
  // Hands a link to the desktop's default handler; the error is its text.
  virtual Result<void> open_uri(const std::string& uri) = 0;
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

// Owns a menu widget. A menu sits in a window of its own that GTK keeps
// alive, so dropping the reference is not enough: the owner destroys it.
class MenuRef {
 public:
  MenuRef() = default;
  static MenuRef create();
  ~MenuRef() { reset(); }
  MenuRef(MenuRef&& o) noexcept : menu_(std::exchange(o.menu_, nullptr)) {}
  MenuRef& operator=(MenuRef&& o) noexcept {
    if (this != &o) {
      reset();
      menu_ = std::exchange(o.menu_, nullptr);
    }
    return *this;
  }
  MenuRef(const MenuRef&) = delete;
  MenuRef& operator=(const MenuRef&) = delete;

  GtkMenu* get() const { return menu_; }
  explicit operator bool() const { return menu_ != nullptr; }
  void reset();

 private:
  GtkMenu* menu_ = nullptr;
};

// The items of the shown menu whose texts change without a rebuild.
struct Live {
  std::vector<std::pair<std::uint32_t, GRef<GtkMenuItem>>> command_items;  // command id, item
  GRef<GtkMenuItem> header_item;  // empty when the menu has no header
};

struct BuiltMenu {
  MenuRef menu;
  Live live;
};

// What was last applied to the icon.
struct Rendered {
  bool active = false;
  std::string title;
  std::string tooltip;

  bool operator==(const Rendered&) const = default;
};

// The tray's state. Three parts, each behind its own mutex; never hold two
// of them at once, and never wait for the UI thread while holding one.
struct TrayState {
  std::mutex rendered_mutex;
  std::optional<Rendered> rendered;  // empty until the first update

  std::mutex shape_mutex;
  std::optional<Shape> shape;  // of the menu on the icon

  std::mutex live_mutex;
  std::optional<Live> live;  // of the menu on the icon
};

// Creates the icon (identifier "wakelantern", the "off" image, the tooltip of
// the current status as its title) with its menu, and registers the state.
// The error is the first failure: the indicator library, an image, the
// icon. UI thread.
Result<void> build(std::shared_ptr<Actions> actions);

// The menu for `status`, with its live items. UI thread.
Result<BuiltMenu> build_menu(const controller::Status& status);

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
