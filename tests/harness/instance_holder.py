"""Another start of the application, as far as the single instance goes: it
queues for the application's name on the session bus behind the running
instance, becomes the name's owner the moment that one lets go (as a start
that claimed it first would), and answers the hand-over call of any start
after it, which then leaves. It never serves the control socket.

Run as a program (by `Desktop.spawn`): `instance_holder.py`. It prints
"queued" once it waits in the name's queue, "owner" once it owns the name,
and ends on SIGTERM, letting the name go.
"""

import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "app.marrowby.wakelantern.SingleInstance"
PATH = "/app/marrowby/wakelantern/SingleInstance"
INTROSPECTION = (
    f"<node><interface name='{NAME}'>"
    "<method name='Activate'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method></interface></node>")
IN_QUEUE = 2


def say(line: str) -> None:
    print(line, flush=True)


def main() -> int:
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION).interfaces[0]
    bus.register_object(PATH, info, lambda *a: a[-1].return_value(None), None, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameAcquired",
                         "/org/freedesktop/DBus", NAME, Gio.DBusSignalFlags.NONE,
                         lambda *_: say("owner"))
    # Flags 0: wait in the queue rather than fail while another owns it.
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (NAME, 0)),
                          GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] == IN_QUEUE:
        say("queued")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
