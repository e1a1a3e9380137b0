#include "tray/item.h"

#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <exception>
#include <string_view>

#include "common/identity.h"
#include "common/log.h"
#include "common/text.h"
#include "tray/xembed.h"

namespace wl::tray {

namespace {

constexpr std::string_view kTarget = "wakelantern_lib::tray";

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuPath[] = "/StatusNotifierItem/Menu";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kId[] = "wakelantern";
// How long the item waits for the watcher to say whether it has a host
// before it counts one. D-Bus's own time-out (25 s) is far too long to go
// without an icon.
constexpr guint kHostWaitMs = 2000;

constexpr char kIntrospection[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<property name='XAyatanaLabel' type='s' access='read'/>"
    "<property name='XAyatanaLabelGuide' type='s' access='read'/>"
    "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg type='i' direction='in'/>"
    "<arg type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "</method>"
    "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/></method>"
    "<signal name='NewTitle'/>"
    "<signal name='NewIcon'/>"
    "<signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/>"
    "<signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg type='s'/></signal>"
    "<signal name='XAyatanaNewLabel'><arg type='s'/><arg type='s'/></signal>"
    "</interface></node>";

// One line per change a host hears of, for tracing how often hosts are
// disturbed.
void trace(std::string_view what, std::string_view value) {
  if (log::enabled(log::Level::Debug)) log::debug(kTarget, format("icon {}: {}", what, value));
}

GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GVariant* pixmaps(const icons::Pixmap& p) {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", p.width, p.height, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

void free_event(GdkEvent* event) {
  gdk_event_free(event);
}
using EventPtr = GHandle<GdkEvent, free_event>;

// Runs the work of a callback from GLib: nothing thrown goes back into C.
template <class F>
void guarded(std::string_view what, F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    log::error(kTarget, format("{} failed: {}", what, e.what()));
  } catch (...) {
    log::error(kTarget, format("{} failed", what));
  }
}

// The registration under way: the watcher it went to, and the item, which
// is not touched once the call was cancelled (the item is gone then).
struct Asking {
  Item* item;
  std::string watcher;
};

// A question about the watcher's host under way, the same way.
struct HostQuestion {
  Item* item;
  unsigned number;
};

}  // namespace

Item::Item(Setup setup)
    : images_(std::move(setup.images)),
      active_(setup.active),
      tooltip_(std::move(setup.tooltip)),
      menu_(GRef<GtkMenu>::retain(setup.menu)),
      on_left_click_(std::move(setup.on_left_click)),
      cancel_(GRef<GCancellable>::adopt(g_cancellable_new())) {}

Result<std::unique_ptr<Item>> Item::create(Setup setup) {
  std::unique_ptr<Item> item(new Item(std::move(setup)));
  // The shared connection, not a private one: libdbusmenu exports menus only
  // there (it asks g_bus_get for it), and a host looks for the menu on the
  // connection that owns the item. Never closed: others share it.
  GErrorPtr error;
  GRef<GDBusConnection> bus =
      GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out_ptr()));
  if (!bus) {
    item->use_xembed(true, format("No session bus for the tray icon ({}): it goes to the XEmbed "
                                  "system tray, if there is one.",
                                  error.message())
                               .c_str());
    return item;
  }
  if (auto exported = item->export_on(std::move(bus)); !exported) return fail(exported.error());
  return item;
}

Result<void> Item::export_on(GRef<GDBusConnection> bus) {
  GErrorPtr error;
  GHandle<GDBusNodeInfo, g_dbus_node_info_unref> node(
      g_dbus_node_info_new_for_xml(kIntrospection, error.out_ptr()));
  if (!node) return fail("Could not describe the tray icon: " + error.message());
  GDBusInterfaceVTable vtable{};  // copied by the registration
  vtable.method_call = on_method;
  vtable.get_property = on_get_property;
  object_id_ = g_dbus_connection_register_object(bus.get(), kItemPath, node->interfaces[0], &vtable,
                                                 this, nullptr, error.out_ptr());
  if (object_id_ == 0) return fail("Could not export the tray icon: " + error.message());
  bus_ = std::move(bus);

  auto* server = dbusmenu_server_new(kMenuPath);
  menu_server_ = GRef<GObject>::adopt(G_OBJECT(server));
  // The parser follows the GTK menu from now on: items added, removed,
  // relabelled or disabled reach hosts without another word from us, and a
  // host's click activates the GTK item.
  GRef<DbusmenuMenuitem> root =
      GRef<DbusmenuMenuitem>::adopt(dbusmenu_gtk_parse_menu_structure(GTK_WIDGET(menu_.get())));
  dbusmenu_server_set_root(server, root.get());

  name_ = format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  owner_id_ = g_bus_own_name_on_connection(bus_.get(), name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                           on_name_acquired, on_name_lost, this, nullptr);
  // Called at once (from the loop) with the watcher there or not: both
  // orders of start-up, panel first or application first, end registered.
  watch_id_ =
      g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, this, nullptr);
  return ok();
}

Item::~Item() {
  g_cancellable_cancel(cancel_.get());
  if (watcher_signals_) g_dbus_connection_signal_unsubscribe(bus_.get(), watcher_signals_);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (owner_id_) g_bus_unown_name(owner_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_.get(), object_id_);
}

void Item::set_label(const std::string& label) {
  if (label == label_) return;
  label_ = label;
  trace("label", label_);
  // The guide is the widest text the label will show; hosts that reserve
  // room for it would leave a gap beside a short clock, so none is given.
  emit("XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), ""));
}

void Item::set_tooltip(const std::string& tooltip) {
  if (tooltip == tooltip_) return;
  tooltip_ = tooltip;
  trace("tooltip", tooltip_);
  emit("NewToolTip");
  if (xembed_) xembed_->set_tooltip(tooltip_);
}

void Item::set_active(bool active) {
  if (active == active_) return;
  active_ = active;
  trace("image", active_ ? "on" : "off");
  emit("NewIcon");
  if (xembed_) xembed_->set_image(images_.for_state(active_).pixbuf.get());
}

void Item::emit(const char* signal, GVariant* args) {
  if (!bus_) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  // An error here means the connection is gone; its watchers say so.
  g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, signal, args,
                                nullptr);
}

void Item::left_click() {
  guarded("tray click", on_left_click_);
}

void Item::popup_menu(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* root = gdk_get_default_root_window();
  if (!display || !root) return;
  // Asked for over the bus, the menu has no event of ours behind it, and GTK
  // takes the menu's grab from one.
  EventPtr event(gdk_event_new(GDK_BUTTON_PRESS));
  event->button.window = GDK_WINDOW(g_object_ref(root));
  event->button.send_event = true;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = event->button.x_root = x;
  event->button.y = event->button.y_root = y;
  event->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(event.get(), gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(menu_.get(), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         event.get());
}

void Item::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                     gpointer data) {
  auto* self = static_cast<Item*>(data);
  std::string_view name = method;
  // Answered first: what a click starts (the popover's first show loads the
  // web view) must not keep the host waiting.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    self->left_click();
  } else if (name == "ContextMenu") {
    gint x = 0, y = 0;
    g_variant_get(args, "(ii)", &x, &y);
    guarded("tray menu", [&] { self->popup_menu(x, y); });
  }
  // SecondaryActivate (the middle button) and Scroll do nothing.
}

GVariant* Item::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* property, GError** error, gpointer data) {
  // Only GLib allocates here: nothing can be thrown back into C.
  auto* self = static_cast<Item*>(data);
  std::string_view p = property;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(kId);
  if (p == "Title")
    return g_variant_new_take_string(g_strndup(identity::kName.data(), identity::kName.size()));
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "IconPixmap") return pixmaps(self->images_.for_state(self->active_).pixmap);
  if (p == "AttentionIconPixmap" || p == "OverlayIconPixmap") return no_pixmaps();
  if (p == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self->tooltip_.c_str(), "");
  if (p == "ItemIsMenu") return g_variant_new_boolean(false);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  if (p == "XAyatanaLabel") return g_variant_new_string(self->label_.c_str());
  if (p == "IconName" || p == "IconThemePath" || p == "AttentionIconName" ||
      p == "OverlayIconName" || p == "XAyatanaLabelGuide")
    return g_variant_new_string("");
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

void Item::on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<Item*>(data);
  self->name_owned_ = true;
  guarded("tray icon registration", [self] { self->register_if_ready(); });
}

void Item::on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
  auto* self = static_cast<Item*>(data);
  // Hosts reach the item by this name; without it a registration is void.
  // Should the name come back, the watcher is asked again.
  self->name_owned_ = false;
  guarded("tray icon fallback", [self, name] {
    self->asked_.clear();
    self->use_xembed(true, format("The tray icon lost its bus name {}: it goes to the XEmbed "
                                  "system tray, if there is one.",
                                  name)
                               .c_str());
  });
}

void Item::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto* self = static_cast<Item*>(data);
  guarded("tray icon registration", [self, owner] {
    self->watcher_ = owner;
    if (self->watcher_signals_)
      g_dbus_connection_signal_unsubscribe(self->bus_.get(), self->watcher_signals_);
    // Subscribed before the question goes: a host that comes or goes after
    // the watcher answered is heard of.
    self->watcher_signals_ = g_dbus_connection_signal_subscribe(
        self->bus_.get(), owner, kWatcherName, nullptr, kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, self, nullptr);
    self->read_host();
  });
}

void Item::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<Item*>(data);
  guarded("tray icon fallback", [self] {
    if (self->watcher_signals_)
      g_dbus_connection_signal_unsubscribe(self->bus_.get(), self->watcher_signals_);
    self->watcher_signals_ = 0;
    self->watcher_.reset();
    self->host_.reset();
    ++self->host_question_;
    self->host_wait_.reset();
    self->asked_.clear();
    self->use_xembed(true,
                     "No StatusNotifier watcher on the session bus: the tray icon goes to the "
                     "XEmbed system tray, if there is one.");
  });
}

void Item::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant*, gpointer data) {
  auto* self = static_cast<Item*>(data);
  std::string_view name = signal;
  // Watchers that say a host went may have others still: the property
  // tells.
  if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered")
    guarded("tray host", [self] { self->read_host(); });
}

void Item::read_host() {
  if (!watcher_) return;
  g_dbus_connection_call(bus_.get(), watcher_->c_str(), kWatcherPath,
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(),
                         on_host_read, new HostQuestion{this, ++host_question_});
  if (host_wait_) return;
  // The loop the call's answer comes to: the two never run at once.
  host_wait_ = attach(g_timeout_source_new(kHostWaitMs), g_main_context_get_thread_default());
  g_source_set_callback(host_wait_.get(), on_host_wait_over, this, nullptr);
}

gboolean Item::on_host_wait_over(gpointer data) {
  auto* self = static_cast<Item*>(data);
  guarded("tray host", [self] {
    // GLib allows destroying the source that is running; it runs once.
    self->host_wait_.reset();
    // As an unreadable answer does; the answer, should it come, still
    // counts.
    self->host_known(true);
  });
  return G_SOURCE_REMOVE;
}

void Item::on_host_read(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HostQuestion> question(static_cast<HostQuestion*>(data));
  GErrorPtr error;
  GVariantRef reply = GVariantRef::adopt(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out_ptr()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  Item* self = question->item;
  // An answer to an older question is stale, however late the newest one
  // is: the newest answer wins.
  if (question->number != self->host_question_) return;
  self->host_wait_.reset();
  // A watcher that cannot say whether it has a host counts as having one: a
  // panel that shows both kinds of icon would otherwise show it twice.
  bool host = true;
  if (reply) {
    GVariantRef value;
    g_variant_get(reply.get(), "(v)", value.out_ptr());
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
      host = g_variant_get_boolean(value.get());
  }
  guarded("tray host", [self, host] { self->host_known(host); });
}

void Item::host_known(bool host) {
  host_ = host;
  if (!host) {
    use_xembed(true,
               "No tray host on the StatusNotifier watcher: the tray icon goes to the XEmbed "
               "system tray, if there is one.");
  } else if (watcher_ && asked_ == *watcher_) {
    use_xembed(false);
  }
  register_if_ready();
}

void Item::register_if_ready() {
  if (!name_owned_ || !watcher_ || !host_ || asked_ == *watcher_) return;
  asked_ = *watcher_;
  // Hidden before the watcher hears of the item: hosts that show both kinds
  // would show it twice. Without a host the watcher still keeps the item for
  // one that comes.
  if (*host_) use_xembed(false);
  g_dbus_connection_call(bus_.get(), watcher_->c_str(), kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(), on_registered,
                         new Asking{this, *watcher_});
}

void Item::on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
  GErrorPtr error;
  GVariantRef reply = GVariantRef::adopt(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out_ptr()));
  if (reply || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  Item* self = asking->item;
  // A watcher that went away meanwhile has already put the XEmbed icon up,
  // and a new one has been asked again.
  if (self->watcher_ != asking->watcher) return;
  guarded("tray icon fallback", [&] {
    // Not registered: a host that comes later must not take the XEmbed icon
    // away; the watcher is asked again then.
    self->asked_.clear();
    self->use_xembed(true, format("The tray host did not take the tray icon ({}): it goes to the "
                                  "XEmbed system tray, if there is one.",
                                  error.message())
                               .c_str());
  });
}

void Item::use_xembed(bool use, const char* why) {
  if (use == static_cast<bool>(xembed_)) return;
  if (!use) {
    xembed_.reset();
    return;
  }
  if (why) log::info(kTarget, why);
  xembed_ = std::make_unique<XEmbedIcon>(images_.for_state(active_).pixbuf.get(), tooltip_,
                                         menu_.get(), [this] { left_click(); });
}

}  // namespace wl::tray
