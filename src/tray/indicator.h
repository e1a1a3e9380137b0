#pragma once

// The tray icon as the AppIndicator library draws it: a StatusNotifierItem
// with a menu exported over D-Bus. The library is loaded at run time, so the
// program runs (and its command line starts) on machines without it; its
// headers are not needed either: the few calls used are declared here.
//
// UI thread only.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "common/result.h"
#include "glib_common/gobject.h"

namespace wl::tray {

class Indicator {
 public:
  // Loads the library and creates an active item with the identifier `id`,
  // showing `icon_name` looked up in `icon_folder`.
  static Result<std::unique_ptr<Indicator>> create(const std::string& id,
                                                   const std::string& icon_folder,
                                                   const std::string& icon_name);
  ~Indicator();
  Indicator(const Indicator&) = delete;
  Indicator& operator=(const Indicator&) = delete;

  // Hosts show the item's title as its name and tooltip, and the label beside
  // the icon.
  void set_title(const std::string& title);
  void set_label(const std::string& label);
  void set_icon(const std::string& icon_name, const std::string& description);
  // The item keeps its own reference to `menu`.
  void set_menu(GtkMenu* menu);

 private:
  struct Api;
  Indicator(std::unique_ptr<Api> api, GObject* item, GRef<GDBusConnection> bus);

  std::unique_ptr<Api> api_;
  GRef<GDBusConnection> bus_;  // the shared session bus, kept up for the item
  GRef<GObject> item_;
};

}  // namespace wl::tray
