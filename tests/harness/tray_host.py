"""A tray host's view of our item over D-Bus: the watcher's list, the item's
properties, signals and methods, its menu (com.canonical.dbusmenu) and clicks
on it; and the panel's view: where it draws the icon, what a host calls on
the item, the XEmbed icons docked in it."""

import ctypes
import itertools
import os
import queue
import re
import subprocess
import threading
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

from .build import source_dir  # noqa: E402
from .desktop import Desktop, wait_until  # noqa: E402

SEP = "---"
ITEM = "org.kde.StatusNotifierItem"
WATCHER = "org.kde.StatusNotifierWatcher"


def argb(png: Path) -> tuple:
    """An image as a StatusNotifier host reads it: (width, height, ARGB
    bytes in network order)."""
    pb = GdkPixbuf.Pixbuf.new_from_file(str(png))
    px, stride, n = pb.get_pixels(), pb.get_rowstride(), pb.get_n_channels()
    out = bytearray()
    for y in range(pb.get_height()):
        for x in range(pb.get_width()):
            r, g, b = px[y * stride + x * n: y * stride + x * n + 3]
            a = px[y * stride + x * n + 3] if pb.get_has_alpha() else 255
            out += bytes((a, r, g, b))
    return pb.get_width(), pb.get_height(), bytes(out)


_IMAGES = {}


def images() -> dict:
    """The two tray images of icons/, by state."""
    if not _IMAGES:
        for state in ("off", "on"):
            _IMAGES[state] = argb(source_dir() / "icons" / f"tray-{state}.png")
    return _IMAGES


def session_connection(d: Desktop) -> Gio.DBusConnection:
    """A connection of its own to the desktop's session bus."""
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(
        d.env["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)


def call(bus, dest, path, iface, method, args=None, timeout_ms=10000):
    return bus.call_sync(dest, path, iface, method, args, None, Gio.DBusCallFlags.NONE,
                         timeout_ms, None).unpack()


class Host:
    """What a tray host sees: the watcher's items, the item's properties and
    its menu."""

    def __init__(self, d: Desktop):
        self.d = d
        self.bus = session_connection(d)
        self.name = self.path = None

    def call(self, dest, path, iface, method, args=None, timeout_ms=10000):
        return call(self.bus, dest, path, iface, method, args, timeout_ms)

    def watcher_property(self, name):
        return self.call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", GLib.Variant("(ss)", (WATCHER, name)))[0]

    def registered(self):
        return self.watcher_property("RegisteredStatusNotifierItems")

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
                         GLib.Variant("(s)", (ITEM,)))[0]

    @staticmethod
    def _tooltip_of(props):
        icon, icons, title, text = props["ToolTip"]
        assert (icon, icons, text) == ("", [], ""), (icon, icons, text)
        return title

    def tooltip(self):
        """The text of the item's ToolTip (icon name, icons, title, text):
        its title, which hosts show; the rest is empty."""
        return self._tooltip_of(self.props())

    def label(self):
        return self.props()["XAyatanaLabel"]

    def shown(self):
        """(label, tooltip) as of one moment: the item changes both at once,
        and two reads may fall on either side of a second."""
        props = self.props()
        return props["XAyatanaLabel"], self._tooltip_of(props)

    def image(self):
        """"on" or "off": which tray image the item's IconPixmap holds."""
        pixmaps = [(w, h, bytes(data)) for w, h, data in self.props()["IconPixmap"]]
        found = [state for state, pixmap in images().items() if pixmaps == [pixmap]]
        assert found, [(w, h, len(data)) for w, h, data in pixmaps]
        return found[0]

    def item_call(self, method, signature="(ii)", args=(0, 0)):
        """Calls one of the item's methods as a host does (Activate,
        ContextMenu, ...)."""
        return self.call(self.name, self.path, ITEM, method, GLib.Variant(signature, args))

    def signals(self):
        return Signals(self)

    def owner(self):
        """The unique bus name of the connection that holds the item's name."""
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", GLib.Variant("(s)", (self.name,)))[0]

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
        """Clicks the item with this label as a host does. The menu may be
        rebuilt between reading it and clicking (a status change, an update
        found): the click then names an item that has gone, and is tried
        again on the new menu."""
        def click():
            matches = [r[2] for r in self.layout()[1] if r != SEP and r[0] == label]
            assert len(matches) == 1, (label, self.menu())
            try:
                self.call(self.name, self.props()["Menu"], "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (matches[0], "clicked", GLib.Variant("i", 0), 0)))
            except GLib.Error as e:
                if "does not refer to a menu item" not in e.message:
                    raise
                return False
            return True
        wait_until(click, message=f"a click on {label!r}")


_host_numbers = itertools.count(1)


class RegisteredHost:
    """A host registered with the watcher under a bus name of its own, as a
    panel that shows items registers; it goes, as a panel that ends does,
    when it is closed."""

    def __init__(self, d: Desktop):
        self.bus = session_connection(d)
        self.name = f"org.kde.StatusNotifierHost-{os.getpid()}-{next(_host_numbers)}"
        dbus = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
        # 4: do not queue; 1: the name is ours.
        assert call(self.bus, *dbus, "RequestName", GLib.Variant("(su)", (self.name, 4))) == (1,)
        call(self.bus, WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierHost",
             GLib.Variant("(s)", (self.name,)))

    def close(self):
        self.bus.close_sync(None)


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


class Signals:
    """The item's signals as a host hears them, in order: (name, args)."""

    def __init__(self, host: Host):
        self.host = host
        self.heard = []
        host.bus.signal_subscribe(host.owner(), ITEM, None, host.path, None, Gio.DBusSignalFlags.NONE,
                                  self._heard)

    def _heard(self, _bus, _sender, _path, _iface, name, args):
        self.heard.append((name, args.unpack()))

    def take(self):
        """Every signal the item sent before now, once. The item answers a
        call after every signal it sent earlier, in order."""
        self.host.props()
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        out, self.heard = self.heard, []
        return out


class Calls:
    """The method calls that reach the item and its menu (a host's clicks),
    as dbus-monitor sees them on the session bus: {"member", "args" (text),
    "time" (the bus's wall-clock time of the call)}."""

    def __init__(self, d: Desktop):
        self.p = d.spawn(["dbus-monitor", "--session",
                          f"type='method_call',interface='{ITEM}'",
                          "type='method_call',interface='com.canonical.dbusmenu'"],
                         stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, daemon=True).start()
        # dbus-monitor reports its own name first: from then on it sees all.
        wait_until(lambda: self._read() or self.seen, message="dbus-monitor to start")
        self.seen = []

    def _pump(self):
        for line in self.p.stdout:
            self.lines.put(line.rstrip("\n"))

    def _read(self):
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return False
            if line.startswith(("method call ", "signal ")):
                member = re.search(r"member=(\S+)", line)
                when = re.search(r"time=([\d.]+)", line)
                self.seen.append({"member": member.group(1) if member else "", "args": "",
                                  "time": float(when.group(1)) if when else 0.0})
            elif self.seen:
                self.seen[-1]["args"] += line.strip() + " "

    def of(self, member):
        self._read()
        return [c for c in self.seen if c["member"] == member]

    def count(self, member):
        return len(self.of(member))

    def wait_for(self, member, count, message=None):
        """Waits until `member` has been called `count` times in all; the
        last call."""
        wait_until(lambda: self.count(member) >= count,
                   message=message or f"{count} calls of {member}")
        calls = self.of(member)
        assert len(calls) == count, (member, calls)
        return calls[-1]


def icon_box(d: Desktop, shot: Path):
    """(x, y, width, height) of what the panel draws: the bounding box of the
    pixels of its strip that differ from its background (the strip holds the
    tray alone), or None while it shows nothing."""
    d.screenshot(shot)
    r = d.run(["convert", str(shot), "-crop", "1280x31+0+0", "+repage", "-fuzz", "10%",
               "-format", "%@", "info:"], check=True)
    m = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", r.stdout.strip())
    if not m:
        return None
    w, h, x, y = map(int, m.groups())
    return None if w >= 1280 or w == 0 else (x, y, w, h)


def visible_windows(d: Desktop, pid: int) -> list:
    """The mapped X windows of a process: {"id", "type" (its
    _NET_WM_WINDOW_TYPE, or ""), "xembed" (an XEmbed client: a tray icon)}."""
    r = d.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)])
    out = []
    for wid in r.stdout.split():
        props = d.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE", "_XEMBED_INFO"]).stdout
        kind = re.search(r"_NET_WM_WINDOW_TYPE\(ATOM\) = (\S+)", props)
        out.append({"id": wid, "type": kind.group(1) if kind else "",
                    "xembed": "_XEMBED_INFO(_XEMBED_INFO) =" in props})
    return out


def set_xembed_tray_colours(d: Desktop, colours: list[int]) -> None:
    """Sets the XEmbed tray's state colours (_NET_SYSTEM_TRAY_COLORS: red,
    green and blue of the foreground, error, warning and success colours, 16
    bits each) on the window that holds the tray's selection, as a panel
    does when its theme changes. Every icon docked there hears of it."""
    assert len(colours) == 12
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                  ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(d.display.encode())
    assert display, f"cannot open {d.display}"
    try:
        tray = x.XGetSelectionOwner(display, x.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0))
        assert tray, "no XEmbed tray holds its selection"
        cardinal = 6  # XA_CARDINAL
        data = (ctypes.c_long * 12)(*colours)  # format 32 travels as longs
        x.XChangeProperty(display, tray, x.XInternAtom(display, b"_NET_SYSTEM_TRAY_COLORS", 0),
                          cardinal, 32, 0, data, 12)
        x.XSync(display, 0)
    finally:
        x.XCloseDisplay(display)


def popup_menus(d: Desktop, pid: int) -> list:
    return [w for w in visible_windows(d, pid) if w["type"].endswith("_POPUP_MENU")]


def tooltips(d: Desktop, pid: int) -> list:
    return [w for w in visible_windows(d, pid) if w["type"].endswith("_TOOLTIP")]


class PanelIcon:
    """The item's icon where the panel draws it, and the calls its clicks
    make to the item (`host`'s)."""

    def __init__(self, d: Desktop, host: Host):
        self.d, self.host = d, host
        self.calls = Calls(d)
        x, y, w, h = wait_until(lambda: icon_box(d, d.root / "panel.png"),
                                message="the icon in the panel")
        # Text beside the icon stands to its right; the icon is no wider
        # than it is high.
        self.point = (x + min(w, h) // 2, y + h // 2)
        plugin = d.run(["xdotool", "search", "--classname", "^wrapper-2.0$"],
                       check=True).stdout.split()[0]
        # The panel's tray plugin runs in a process of its own, which draws
        # the menu and the tooltip.
        self.plugin = int(d.run(["xdotool", "getwindowpid", plugin], check=True).stdout.strip())

    def click(self, button: int) -> None:
        x, y = self.point
        self.d.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)], check=True)

    def left_click(self) -> dict:
        """A left click, returned once the item has handled it: its call."""
        n = self.calls.count("Activate")
        self.click(1)
        call = self.calls.wait_for("Activate", n + 1)
        self.host.props()  # answered after the click was handled
        return call

    def open_menu(self) -> None:
        """A right click, returned once the panel shows the menu."""
        self.click(3)
        wait_until(lambda: popup_menus(self.d, self.plugin), message="the menu on a right click")

    def close_menu(self) -> None:
        self.d.run(["xdotool", "key", "Escape"], check=True)
        wait_until(lambda: not popup_menus(self.d, self.plugin), message="the menu to close")

    def choose(self, *keys: str) -> None:
        """Opens the menu with a right click and picks an item with the
        keyboard (Down moves to the next item that can be clicked)."""
        self.open_menu()
        self.d.run(["xdotool", "key", *keys, "Return"], check=True)
        wait_until(lambda: not popup_menus(self.d, self.plugin), message="the menu to close")
