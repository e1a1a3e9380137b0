"""A tray host's view of our item over D-Bus: the watcher's list, the item's
properties, its menu (com.canonical.dbusmenu) and clicks on it."""

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from .desktop import Desktop, wait_until  # noqa: E402

SEP = "---"


class Host:
    """What a tray host sees: the watcher's items, the item's properties and
    its menu."""

    def __init__(self, d: Desktop):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.d = d
        self.bus = Gio.DBusConnection.new_for_address_sync(
            d.env["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)
        self.name = self.path = None

    def call(self, dest, path, iface, method, args=None, timeout_ms=10000):
        return self.bus.call_sync(dest, path, iface, method, args, None,
                                  Gio.DBusCallFlags.NONE, timeout_ms, None).unpack()

    def registered(self):
        return self.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                               "RegisteredStatusNotifierItems")))[0]

    def find_item(self):
        def listed():
            # The panel can die at any moment after an item went away, also
            # between a look at its process and the call to its watcher.
            if not self.d.panel_running():
                self.d.restart_panel()
            try:
                return self.registered()
            except GLib.Error as e:
                if Gio.DBusError.get_remote_error(e) != "org.freedesktop.DBus.Error.ServiceUnknown":
                    raise
                return None
        items = wait_until(listed, message="the item in the watcher's list")
        assert len(items) == 1, items
        name, _, path = items[0].partition("/")
        self.name, self.path = name, "/" + path
        return self

    def props(self):
        return self.call(self.name, self.path, "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))[0]

    def layout(self):
        """(revision, rows): a row is SEP or (label, enabled, dbusmenu id)."""
        revision, (_, _, children) = self.call(
            self.name, self.props()["Menu"], "com.canonical.dbusmenu", "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])))
        rows = []
        for item_id, p, _ in children:
            assert p.get("visible", True), p
            if p.get("type") == "separator":
                rows.append(SEP)
            else:
                rows.append((p["label"], p.get("enabled", True), item_id))
        return revision, rows

    def menu(self):
        """The menu as (label, enabled) rows and SEP."""
        return [r if r == SEP else r[:2] for r in self.layout()[1]]

    def activate(self, label):
        """Clicks the item with this label as a host does."""
        matches = [r[2] for r in self.layout()[1] if r != SEP and r[0] == label]
        assert len(matches) == 1, (label, self.menu())
        self.call(self.name, self.props()["Menu"], "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (matches[0], "clicked", GLib.Variant("i", 0), 0)))


LENGTHS = [("Keep Awake ∞", True), ("15 Minutes", True), ("30 Minutes", True),
           ("1 Hour", True), ("2 Hours", True), ("4 Hours", True), ("8 Hours", True)]


def menu(toggle, extend, running=(), header=None, update=None):
    rows = [("Open Wakelantern", True), SEP]
    if running:
        rows += [("Awake while running:", False), *[(r, False) for r in running], SEP]
    if header:
        rows.append((header, False))
    rows += [(toggle, True), SEP, *LENGTHS, SEP, ("Add 15 Minutes", extend), SEP]
    if update:
        rows.append(update)
    return rows + [("Contact Support…", True), ("Quit Wakelantern", True)]
