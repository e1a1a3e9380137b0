#pragma once

// The tray's own state between updates: the menu on the icon, its items
// whose texts change in place, and what was last shown. Private to src/tray.

#include <gtk/gtk.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "controller/status.h"
#include "glib_common/gobject.h"
#include "tray/texts.h"

namespace wl::tray {

// A menu sits in a window of its own that GTK keeps alive, so dropping the
// reference is not enough: its owner destroys it.
void destroy_menu(GtkMenu* menu);
using MenuRef = GHandle<GtkMenu, destroy_menu>;

// A new empty menu, or none when GTK could not make one.
MenuRef new_menu();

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

// The menu for `status`, with its live items. UI thread.
Result<BuiltMenu> build_menu(const controller::Status& status);

}  // namespace wl::tray
