/*
 * Keeps one instance per user with two claims taken in order: a well-known name on the session
 * bus, then an exclusive flock on a lock file. `claim` registers an object answering Activate
 * before asking for the name, so a later start can call it. When another process owns the name,
 * `hand_over` calls that object and the result is AlreadyRunning without touching the lock file.
 * Winning the name stores the connection and name in globals for `release`, and winning the lock
 * moves its descriptor into `g_lock`. Without a bus only the lock file decides.
 */
#include "ui/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/io_error.h"
#include "common/log.h"
#include "common/text.h"
#include "glib_common/gobject.h"

namespace wl::ui {

namespace {

constexpr int kCallTimeoutMs = 5000;
// RequestName flag: fail at once instead of queueing for the name, so the single reply says
// whether another process has it.
constexpr guint32 kDoNotQueue = 4;
// RequestName replies meaning this connection owns the name (newly granted, or held already); any
// other reply sends the start to `hand_over`.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
constexpr char kInterface[] = "app.marrowby.wakelantern.SingleInstance";
constexpr char kPath[] = "/app/marrowby/wakelantern/SingleInstance";

// Must agree with kInterface and with the (ass) arguments `hand_over` sends, since GDBus checks
// incoming calls against this description.
constexpr char kIntrospection[] =
    "<node><interface name='app.marrowby.wakelantern.SingleInstance'>"
    "<method name='Activate'><arg type='as' name='args' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

// What a second start hands over (its arguments and folder) is of no use to
// us: the running instance answers and does nothing else.
void on_activate(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  // A null value sends an empty reply, so the caller's synchronous call returns instead of waiting
  // out its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVtable = {on_activate, nullptr, nullptr, {}};

Fd g_lock;  // held until the process ends or release()
// The connection that owns the name, and the name; kept for release().
GDBusConnection* g_owner = nullptr;
std::string g_name;

// Sends an empty argument list and this process's working folder, waiting up to kCallTimeoutMs; a
// failure is only logged, since the caller returns AlreadyRunning either way.
void hand_over(GDBusConnection* bus, const std::string& name) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  GCharPtr cwd(g_get_current_dir());
  GErrorPtr error;
  GVariantRef reply = GVariantRef::adopt(g_dbus_connection_call_sync(
      bus, name.c_str(), kPath, kInterface, "Activate", g_variant_new("(ass)", &args, cwd.get()),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out_ptr()));
  if (!reply) log::debug("wakelantern_lib", "single instance hand-over: " + error.message());
}

}  // namespace

Result<SingleInstance::Outcome> SingleInstance::claim(const std::string& bus_name,
                                                      const std::string& lock_file) {
  GErrorPtr error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out_ptr());
  // Without a bus the lock file alone decides whether this is the first instance.
  if (!bus) {
    log::warn("wakelantern_lib",
              "no session bus, relying on the lock file alone: " + error.message());
  } else {
    // The shared connection lives as long as the process; we never close it.
    GRef<GDBusConnection> keep = GRef<GDBusConnection>::adopt(bus);
    // The registration keeps what it needs of the description.
    GHandle<GDBusNodeInfo, g_dbus_node_info_unref> node(
        g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
    // Registered before RequestName, so the object is there when another start finds the name; a
    // failure here is an error, not AlreadyRunning.
    guint registration = g_dbus_connection_register_object(
        bus, kPath, node->interfaces[0], &kVtable, nullptr, nullptr, error.out_ptr());
    if (registration == 0)
      return fail("Could not register the single-instance object: " + error.message());
    GVariantRef reply = GVariantRef::adopt(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out_ptr()));
    // A failed RequestName call is an error, and the lock file is then never tried.
    if (!reply) return fail("Could not claim " + bus_name + ": " + error.message());
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    if (answer != kPrimaryOwner && answer != kAlreadyOwner) {
      hand_over(bus, bus_name);
      return Outcome::AlreadyRunning;
    }
    g_owner = keep.release();  // a reference for the process: the name lives with the connection
    g_name = bus_name;
  }

  // O_CREAT with mode 0600 makes the file on first start for this user only; O_CLOEXEC keeps
  // started programs from inheriting the descriptor and with it the lock.
  Fd lock(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return fail(format("Could not open {}: {}", lock_file, errno_text(errno)));
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, read as another instance; any other
  // errno is returned as an error.
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Outcome::AlreadyRunning;
    return fail(format("Could not lock {}: {}", lock_file, errno_text(errno)));
  }
  g_lock = std::move(lock);
  return Outcome::First;
}

// With no name owned (no bus at claim), only the lock is dropped. A failed ReleaseName is logged
// and the lock is still released.
void SingleInstance::release() {
  if (g_owner) {
    GErrorPtr error;
    GVariantRef reply = GVariantRef::adopt(g_dbus_connection_call_sync(
        g_owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", g_name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out_ptr()));
    if (!reply)
      log::warn("wakelantern_lib", "could not release " + g_name + ": " + error.message());
  }
  // Closing the descriptor frees the flock for the next program.
  g_lock.reset();
}

}  // namespace wl::ui
