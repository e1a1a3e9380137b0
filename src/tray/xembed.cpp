#include "tray/xembed.h"

#include <string_view>

#include "common/identity.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// GtkStatusIcon is deprecated in GTK 3 for the StatusNotifier protocol; it is
// still how an icon reaches an XEmbed tray, which is what it serves here.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace wl::tray {

namespace {

GtkStatusIcon* status_icon(const GRef<GObject>& icon) {
  return GTK_STATUS_ICON(icon.get());
}

// GTK 3.24's status icon copies the tray's three state colours (GdkRGBA)
// each time they change, as it is made and whenever the tray announces new
// ones, and never frees the copies. The leak checker is told to look away
// while it is made; a suppression by stack cannot name the call reliably,
// since GLib's frames carry no frame pointers and the fast unwinder often
// stops at g_malloc.
GObject* new_status_icon(GdkPixbuf* image) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
#endif
  GObject* icon = G_OBJECT(gtk_status_icon_new_from_pixbuf(image));
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  return icon;
}

// After that, the status icon is not told of new colours at all: they
// tint symbolic icons only, and ours is an image. Its tray window is the
// toplevel that carries its handlers.
void stop_hearing_colours(GObject* icon) {
  const guint notify = g_signal_lookup("notify", G_TYPE_OBJECT);
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    auto* window = G_OBJECT(it->data);
    if (std::string_view(G_OBJECT_TYPE_NAME(window)) != "GtkTrayIcon" ||
        g_signal_handler_find(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, icon) == 0)
      continue;
    for (const char* colour : {"error-color", "warning-color", "success-color"})
      g_signal_handlers_block_matched(
          window, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DETAIL | G_SIGNAL_MATCH_DATA),
          notify, g_quark_from_static_string(colour), nullptr, nullptr, icon);
  }
  g_list_free(toplevels);
}

}  // namespace

XEmbedIcon::XEmbedIcon(GdkPixbuf* image, const std::string& tooltip, GtkMenu* menu,
                       std::function<void()> on_left_click)
    : icon_(GRef<GObject>::adopt(new_status_icon(image))),
      menu_(GRef<GtkMenu>::retain(menu)),
      on_left_click_(std::move(on_left_click)) {
  // Made to be seen at once and dropped to go: hiding and showing it again,
  // or renaming it once it is docked, upsets GDK's frame bookkeeping of the
  // docked window (a Gdk-CRITICAL from gdk_window_thaw_toplevel_updates,
  // GTK 3.24 under xfce4-panel 4.18).
  stop_hearing_colours(icon_.get());
  GtkStatusIcon* icon = status_icon(icon_);
  gtk_status_icon_set_title(icon, std::string(identity::kName).c_str());
  gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_release), this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), this);
}

XEmbedIcon::~XEmbedIcon() {
  g_signal_handlers_disconnect_by_data(icon_.get(), this);
}

void XEmbedIcon::set_image(GdkPixbuf* image) {
  gtk_status_icon_set_from_pixbuf(status_icon(icon_), image);
}

void XEmbedIcon::set_tooltip(const std::string& tooltip) {
  gtk_status_icon_set_tooltip_text(status_icon(icon_), tooltip.c_str());
}

// GTK would act on the left button's press ("activate"); it is each release
// that counts, as with a StatusNotifier host, whose every click (each of a
// double click too) is one Activate. Other buttons go on to GTK, which turns
// the right one into "popup-menu".
gboolean XEmbedIcon::on_press(GtkStatusIcon*, GdkEventButton* event, gpointer) {
  return event->button == GDK_BUTTON_PRIMARY;
}

gboolean XEmbedIcon::on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  if (event->button != GDK_BUTTON_PRIMARY) return false;
  static_cast<XEmbedIcon*>(self)->on_left_click_();
  return true;
}

void XEmbedIcon::on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
  auto* self = static_cast<XEmbedIcon*>(data);
  // The right button's press is the current event: the menu takes its grab
  // from it and closes on the matching release elsewhere.
  gtk_menu_popup_at_pointer(self->menu_.get(), nullptr);
}

}  // namespace wl::tray

G_GNUC_END_IGNORE_DEPRECATIONS
