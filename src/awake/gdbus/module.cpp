// wakelantern-awake.so: the keep-awake facility over GDBus. The login
// manager's idle and sleep locks on the system bus and, with the display
// flag, the screen saver's inhibitor on the session bus.
//
// Every hold opens private bus connections and makes only synchronous calls
// on them, so a hold lives on the thread that took it and nothing depends on
// a main loop. Every wait has a time-out: the caller may hold the
// controller's lock, and a hung service must not freeze the application.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "awake/module_abi.h"
#include "common/fd.h"
#include "common/result.h"
#include "common/text.h"
#include "glib_common/gobject.h"

namespace wl::awake::gdbus {

namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr guint kConnectTimeoutSeconds = 5;

constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kScreenSaverInterface = "org.freedesktop.ScreenSaver";
constexpr const char* kLoginName = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginInterface = "org.freedesktop.login1.Manager";

// A main context pushed as this thread's default for as long as it lives, so
// that an asynchronous operation started here completes here.
class PrivateContext {
 public:
  PrivateContext() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~PrivateContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

struct ConnectWait {
  GRef<GAsyncResult> result;
  GRef<GCancellable> cancellable;
  bool timed_out = false;
};

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<ConnectWait*>(data)->result = GRef<GAsyncResult>::retain(result);
}

gboolean on_connect_timeout(gpointer data) {
  auto* wait = static_cast<ConnectWait*>(data);
  wait->timed_out = true;
  g_cancellable_cancel(wait->cancellable.get());
  return G_SOURCE_REMOVE;
}

// A private connection, never the process-wide shared one: closing it must
// not pull a connection from under other code in the process, and its
// lifetime is the hold's. The synchronous constructor cannot time out, so
// the asynchronous one runs on a private context with a deadline.
Result<GRef<GDBusConnection>> connect(GBusType bus) {
  const char* bus_name = bus == G_BUS_TYPE_SYSTEM ? "system bus" : "session bus";
  GErrorPtr error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(bus, nullptr, error.out_ptr()));
  if (!address) return fail(format("{}: {}", bus_name, error.message()));

  PrivateContext context;
  ConnectWait wait;
  wait.cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  g_dbus_connection_new_for_address(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, wait.cancellable.get(), on_connected, &wait);
  GSource* timeout = g_timeout_source_new_seconds(kConnectTimeoutSeconds);
  g_source_set_callback(timeout, on_connect_timeout, &wait, nullptr);
  // Destroyed before `wait` goes out of scope, so a late tick finds nothing.
  AttachedSource timer = attach(timeout, context.get());
  // The callback always runs, also after a cancel: `wait` must outlive it.
  while (!wait.result) g_main_context_iteration(context.get(), TRUE);
  timer.reset();

  auto connection = GRef<GDBusConnection>::adopt(
      g_dbus_connection_new_for_address_finish(wait.result.get(), error.out_ptr()));
  if (!connection) {
    if (wait.timed_out)
      return fail(format("{}: no answer within {} seconds", bus_name,
                         static_cast<unsigned>(kConnectTimeoutSeconds)));
    return fail(format("{}: {}", bus_name, error.message()));
  }
  return connection;
}

void close_connection(GRef<GDBusConnection>& connection) {
  if (!connection) return;
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  connection.reset();
}

struct Reply {
  GVariantRef value;
  GRef<GUnixFDList> fds;
};

Result<Reply> call(GDBusConnection* connection, const char* name, const char* path,
                   const char* interface, const char* method, GVariant* parameters,
                   const char* reply_type) {
  GErrorPtr error;
  GUnixFDList* fds = nullptr;
  Reply reply;
  reply.value = GVariantRef::adopt(g_dbus_connection_call_with_unix_fd_list_sync(
      connection, name, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, error.out_ptr()));
  reply.fds = GRef<GUnixFDList>::adopt(fds);
  if (!reply.value) return fail(format("{}.{}: {}", interface, method, error.message()));
  return reply;
}

// Everything one hold took. Destroying it gives everything back, in the
// reverse order of taking; so a hold that fails half-way rolls back by
// destroying what it has.
class Inhibitors {
 public:
  Inhibitors() = default;
  Inhibitors(const Inhibitors&) = delete;
  Inhibitors& operator=(const Inhibitors&) = delete;
  ~Inhibitors() { release(); }

  Result<void> take(const wl_awake_request& request) {
    if (request.display) {
      auto session = connect(G_BUS_TYPE_SESSION);
      if (!session) return fail(std::move(session).error());
      session_ = std::move(*session);
      auto reply = call(session_.get(), kScreenSaverName, kScreenSaverPath, kScreenSaverInterface,
                        "Inhibit", g_variant_new("(ss)", request.app_id, request.reason), "(u)");
      if (!reply) return fail(std::move(reply).error());
      guint32 cookie = 0;
      g_variant_get(reply->value.get(), "(u)", &cookie);
      cookie_ = cookie;
    }

    auto system = connect(G_BUS_TYPE_SYSTEM);
    if (!system) return fail(std::move(system).error());
    system_ = std::move(*system);
    if (request.idle) {
      auto fd = lock("idle", request);
      if (!fd) return fail(std::move(fd).error());
      idle_ = std::move(*fd);
    }
    if (request.sleep) {
      auto fd = lock("sleep", request);
      if (!fd) return fail(std::move(fd).error());
      sleep_ = std::move(*fd);
    }
    return ok();
  }

 private:
  // The login manager's lock lasts until its descriptor is closed.
  Result<Fd> lock(const char* what, const wl_awake_request& request) {
    auto reply =
        call(system_.get(), kLoginName, kLoginPath, kLoginInterface, "Inhibit",
             g_variant_new("(ssss)", what, request.app_name, request.reason, "block"), "(h)");
    if (!reply) return fail(std::move(reply).error());
    // Take every descriptor out of the list, so that none stays open in it
    // and each has exactly one owner.
    std::vector<Fd> received;
    if (reply->fds) {
      gint count = 0;
      GMalloced<gint> raw(g_unix_fd_list_steal_fds(reply->fds.get(), &count));
      for (gint i = 0; i < count; ++i) received.emplace_back(raw.get()[i]);
    }
    gint32 index = -1;
    g_variant_get(reply->value.get(), "(h)", &index);
    if (index < 0 || static_cast<size_t>(index) >= received.size())
      return fail(format("{}.Inhibit: the reply carries no descriptor", kLoginInterface));
    return std::move(received[static_cast<size_t>(index)]);
  }

  void release() noexcept {
    if (cookie_) {
      // Not reported: the descriptors and connections go regardless, and the
      // screen saver forgets a cookie whose connection closes anyway.
      GVariantRef::adopt(g_dbus_connection_call_sync(
          session_.get(), kScreenSaverName, kScreenSaverPath, kScreenSaverInterface, "UnInhibit",
          g_variant_new("(u)", *cookie_), G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE,
          kCallTimeoutMs, nullptr, nullptr));
      cookie_.reset();
    }
    idle_.reset();
    sleep_.reset();
    close_connection(session_);
    close_connection(system_);
  }

  GRef<GDBusConnection> session_;
  std::optional<guint32> cookie_;
  GRef<GDBusConnection> system_;
  Fd idle_;
  Fd sleep_;
};

void put_error(char* out, size_t size, const std::string& message) {
  if (out && size > 0) std::snprintf(out, size, "%s", message.c_str());
}

}  // namespace

}  // namespace wl::awake::gdbus

struct wl_awake_hold {
  wl::awake::gdbus::Inhibitors inhibitors;
};

extern "C" __attribute__((visibility("default"))) wl_awake_hold* wl_awake_take(
    const wl_awake_request* request, char* error, size_t error_size) {
  using wl::awake::gdbus::put_error;
  try {
    auto hold = std::make_unique<wl_awake_hold>();
    auto taken = hold->inhibitors.take(*request);
    if (!taken) {
      put_error(error, error_size, taken.error());
      return nullptr;  // `hold` gives back what was already taken
    }
    return hold.release();
  } catch (const std::exception& e) {
    put_error(error, error_size, e.what());
  } catch (...) {
    put_error(error, error_size, "unexpected failure in the keep-awake module");
  }
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void wl_awake_release(wl_awake_hold* hold) {
  delete hold;  // the release never throws
}
