"""A stand-in StatusNotifier watcher on the session bus, for the case no real
one here shows: a watcher with no host registered (a panel that keeps the
watcher but shows no items, or a watcher started without a panel). Items and
hosts register and are forgotten when their bus names go, as with a real
watcher; it starts with no host and says so until one registers.

Run as a program (by `Desktop`): `sni_watcher.py [--no-host-property |
--hold-host-answers]`. With `--no-host-property` the watcher has no
IsStatusNotifierHostRegistered property, as some watchers lack it. With
`--hold-host-answers` it keeps every Get of that property unanswered, as a
busy or stuck watcher does, until a test calls `AnswerHostQuestions` on its
`wakelantern.test.StandIn` interface (same path); `HostQuestions` lists the
unique names of the askers still waiting, oldest first.
"""

import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
PROPERTIES = "org.freedesktop.DBus.Properties"
HOST_PROPERTY = "IsStatusNotifierHostRegistered"
CONTROL = (
    "<node><interface name='wakelantern.test.StandIn'>"
    "<method name='HostQuestions'><arg type='as' direction='out'/></method>"
    "<method name='AnswerHostQuestions'><arg type='u' direction='out'/></method>"
    "</interface></node>")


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
    def __init__(self, bus: Gio.DBusConnection, host_property: bool, hold_host_answers: bool):
        self.bus = bus
        self.items = {}  # "bus-name/path" -> name watch
        self.hosts = {}  # bus name -> name watch
        self.hold_host_answers = hold_host_answers
        self.held = []  # (invocation, the answer as it stood when asked), oldest first
        self.info = Gio.DBusNodeInfo.new_for_xml(introspection(host_property)).interfaces[0]
        # No property getter: reads come to on_call, which may keep one
        # unanswered.
        bus.register_object(PATH, self.info, self.on_call, None, None)
        control = Gio.DBusNodeInfo.new_for_xml(CONTROL).interfaces[0]
        bus.register_object(PATH, control, self.on_control, None, None)

    def emit(self, signal_name, args=None):
        self.bus.emit_signal(None, PATH, NAME, signal_name, args)

    def on_call(self, _bus, sender, _path, iface, method, args, invocation):
        if iface == PROPERTIES:
            self.on_properties(method, args, invocation)
            return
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

    def value(self, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if prop == HOST_PROPERTY:
            return GLib.Variant("b", bool(self.hosts))
        return GLib.Variant("i", 0)

    def on_properties(self, method, args, invocation):
        # GDBus has already refused unknown properties and every Set (all
        # are read-only).
        if method == "GetAll":
            values = {p.name: self.value(p.name) for p in self.info.properties}
            invocation.return_value(GLib.Variant("(a{sv})", (values,)))
            return
        _, prop = args.unpack()
        if prop == HOST_PROPERTY and self.hold_host_answers:
            self.held.append((invocation, self.value(prop)))
        else:
            invocation.return_value(GLib.Variant("(v)", (self.value(prop),)))

    def on_control(self, _bus, _sender, _path, _iface, method, _args, invocation):
        if method == "HostQuestions":
            askers = [held.get_sender() for held, _ in self.held]
            invocation.return_value(GLib.Variant("(as)", (askers,)))
            return
        # Newest first: an answer to an older question then arrives after
        # the answer to a newer one, as from a watcher that answers late.
        held, self.held = self.held, []
        for question, value in reversed(held):
            question.return_value(GLib.Variant("(v)", (value,)))
        invocation.return_value(GLib.Variant("(u)", (len(held),)))


def main() -> int:
    loop = GLib.MainLoop()
    failed = []
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # Kept alive by the bus, which holds its handlers.
    Watcher(bus, host_property="--no-host-property" not in sys.argv[1:],
            hold_host_answers="--hold-host-answers" in sys.argv[1:])

    def lost(*_):
        print(f"sni_watcher: lost {NAME}", file=sys.stderr, flush=True)
        failed.append(True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None, lost)
    loop.run()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
