"""A stand-in StatusNotifier watcher on the session bus, for the case no real
one here shows: a watcher with no host registered (a panel that keeps the
watcher but shows no items, or a watcher started without a panel). Items and
hosts register and are forgotten when their bus names go, as with a real
watcher; it starts with no host and says so until one registers.

Run as a program (by `Desktop`): `sni_watcher.py [--no-host-property]`. With
`--no-host-property` the watcher has no IsStatusNotifierHostRegistered
property, as some watchers lack it.
"""

import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"


def introspection(host_property: bool) -> str:
    prop = ("<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
            if host_property else "")
    return (
        f"<node><interface name='{NAME}'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        f"{prop}"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "<signal name='StatusNotifierHostUnregistered'/>"
        "</interface></node>")


class Watcher:
    def __init__(self, bus: Gio.DBusConnection, host_property: bool):
        self.bus = bus
        self.items = {}  # "bus-name/path" -> name watch
        self.hosts = {}  # bus name -> name watch
        info = Gio.DBusNodeInfo.new_for_xml(introspection(host_property)).interfaces[0]
        bus.register_object(PATH, info, self.on_call, self.on_get, None)

    def emit(self, signal_name, args=None):
        self.bus.emit_signal(None, PATH, NAME, signal_name, args)

    def on_call(self, _bus, sender, _path, _iface, method, args, invocation):
        (service,) = args.unpack()
        if method == "RegisterStatusNotifierItem":
            # A path alone names an object of the caller.
            name, path = (sender, service) if service.startswith("/") else \
                (service, "/StatusNotifierItem")
            key = name + path
            invocation.return_value(None)
            if key not in self.items:
                self.items[key] = self.watch(name, lambda: self.item_gone(key))
                self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (key,)))
        else:
            invocation.return_value(None)
            if service not in self.hosts:
                self.hosts[service] = self.watch(service, lambda: self.host_gone(service))
                self.emit("StatusNotifierHostRegistered")

    def watch(self, name, gone):
        return Gio.bus_watch_name_on_connection(self.bus, name, Gio.BusNameWatcherFlags.NONE,
                                                None, lambda *_: gone())

    def item_gone(self, key):
        Gio.bus_unwatch_name(self.items.pop(key))
        self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (key,)))

    def host_gone(self, name):
        Gio.bus_unwatch_name(self.hosts.pop(name))
        self.emit("StatusNotifierHostUnregistered")

    def on_get(self, _bus, _sender, _path, _iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", bool(self.hosts))
        return GLib.Variant("i", 0)


def main() -> int:
    loop = GLib.MainLoop()
    failed = []
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # Kept alive by the bus, which holds its handlers.
    Watcher(bus, host_property="--no-host-property" not in sys.argv[1:])

    def lost(*_):
        print(f"sni_watcher: lost {NAME}", file=sys.stderr, flush=True)
        failed.append(True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None, lost)
    loop.run()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
