#pragma once

// The tray icon as hosts see it: a StatusNotifierItem on the session bus
// (its image as ARGB pixels, its tooltip, the short label beside it, its menu
// exported over com.canonical.dbusmenu), registered with the
// StatusNotifierWatcher whenever one is on the bus, whichever of the two came
// first, and again when it comes back (a restarted panel). While no watcher
// is there, or the watcher has no host that shows items, the icon goes to the
// XEmbed system tray as well; it goes from there before the item registers
// with a watcher that has a host (or does not say so in time), or as soon as
// a host comes, since panels that show both kinds would show it twice.
//
// UI thread only: every D-Bus callback runs on the UI thread's loop.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "glib_common/gobject.h"
#include "tray/icons.h"

namespace wl::tray {

class XEmbedIcon;

class Item {
 public:
  struct Setup {
    icons::Images images;
    bool active = false;  // which image shows
    std::string tooltip;
    GtkMenu* menu = nullptr;  // exported as it changes; the item keeps a reference
    std::function<void()> on_left_click;
  };

  // The error is a bus failure that leaves no way to show the icon. Without a
  // session bus the icon goes to the XEmbed tray alone.
  static Result<std::unique_ptr<Item>> create(Setup setup);
  ~Item();
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  // Each tells hosts only when the value changed.
  void set_label(const std::string& label);
  void set_tooltip(const std::string& tooltip);
  void set_active(bool active);

 private:
  explicit Item(Setup setup);
  Result<void> export_on(GRef<GDBusConnection> bus);

  static void on_method(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* args,
                        GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error,
                                   gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer self);
  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                                const gchar* interface, const gchar* signal, GVariant* args,
                                gpointer self);
  static void on_host_read(GObject* bus, GAsyncResult* result, gpointer self);
  static gboolean on_host_wait_over(gpointer self);
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);

  void left_click();
  void popup_menu(int x, int y);
  void emit(const char* signal, GVariant* args = nullptr);
  // Asks the watcher whether a host is registered; the answer to the latest
  // question counts, whenever it comes. A watcher silent for a short while
  // counts as having a host meanwhile.
  void read_host();
  void host_known(bool host);
  // Registers with the watcher when the name, a watcher and what it says of
  // its host are there and this watcher has not been asked yet.
  void register_if_ready();
  // The XEmbed icon, for trays the item does not reach, or none.
  void use_xembed(bool use, const char* why = nullptr);

  icons::Images images_;
  bool active_;
  std::string tooltip_;
  std::string label_;
  GRef<GtkMenu> menu_;
  std::function<void()> on_left_click_;

  // Absent without a session bus. This is the process's shared connection:
  // the menu's exporter offers no other, and the item must be where its menu
  // is.
  GRef<GDBusConnection> bus_;
  std::string name_;  // the item's well-known name
  guint object_id_ = 0;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  GRef<GObject> menu_server_;  // DbusmenuServer
  GRef<GCancellable> cancel_;  // the pending calls to the watcher
  bool name_owned_ = false;
  std::optional<std::string> watcher_;  // unique name of the watcher, while there is one
  guint watcher_signals_ = 0;           // its host's comings and goings
  std::optional<bool> host_;            // whether it has a host; unknown until it said
  unsigned host_question_ = 0;          // the latest question about the host
  // While the latest question waits for its answer; it runs from the first
  // question since the watcher last said anything that counted, so a
  // watcher that keeps being asked cannot stretch the wait.
  AttachedSource host_wait_;
  std::string asked_;  // the watcher registered with (or being asked)

  std::unique_ptr<XEmbedIcon> xembed_;  // while it stands in for the item
};

}  // namespace wl::tray
