/*
 * Sends desktop notifications over the session bus without blocking the caller. `notify` copies
 * title and body into a task posted to the UI thread; there the task gets the session connection
 * and starts an asynchronous Notify call. `on_notified` later runs on that thread's loop, frees
 * the reply and logs any failure at debug level.
 */
#include "ui/notify.h"

#include <gio/gio.h>

#include "common/identity.h"
#include "common/log.h"
#include "glib_common/gobject.h"
#include "ui/thread.h"

namespace wl::ui {

namespace {

// A limit on the D-Bus call waiting for its reply, not on how long the notification stays shown.
constexpr int kNotifyTimeoutMs = 10000;

void on_notified(GObject* source, GAsyncResult* result, gpointer) {
  GErrorPtr error;
  GVariantRef reply = GVariantRef::adopt(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out_ptr()));
  if (!reply) log::debug("wakelantern_lib", "notification not shown: " + error.message());
}

}  // namespace

void notify(const std::string& title, const std::string& body) {
  // The reply is dispatched on the UI thread's loop; other threads may have
  // no loop at all, so the call is always made from there.
  post([title, body] {
    GErrorPtr error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out_ptr());
    if (!bus) {
      log::debug("wakelantern_lib", "notification not shown: " + error.message());
      return;
    }
    GRef<GDBusConnection> keep = GRef<GDBusConnection>::adopt(bus);
    // Notify arguments: replaces id 0 asks for a new notification, an empty icon, no actions, no
    // hints, and an expiry of -1 leaves the display time to the server.
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", identity::kName.data(), 0u, "",
                                         title.c_str(), body.c_str(), nullptr, nullptr, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
                           on_notified, nullptr);
  });
}

}  // namespace wl::ui
