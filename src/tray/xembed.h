#pragma once

// The tray icon for desktops without a StatusNotifier watcher: GTK's status
// icon, which docks into an XEmbed system tray whenever one is there (also
// one that starts later). It does what the StatusNotifier item does: a left
// click (on release) runs `on_left_click`, a right click pops the menu up,
// and the tooltip describes the state. It shows for as long as it exists.
// UI thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "glib_common/gobject.h"

namespace wl::tray {

class XEmbedIcon {
 public:
  // Keeps a reference to `menu`. `on_left_click` runs inside GTK's signal
  // emission: it must not throw.
  XEmbedIcon(GdkPixbuf* image, const std::string& tooltip, GtkMenu* menu,
             std::function<void()> on_left_click);
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  void set_image(GdkPixbuf* image);
  void set_tooltip(const std::string& tooltip);

 private:
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self);

  GRef<GObject> icon_;  // the GtkStatusIcon
  GRef<GtkMenu> menu_;
  std::function<void()> on_left_click_;
};

}  // namespace wl::tray
