"""A private, throw-away desktop for one test.

`Desktop` brings up, in a temporary folder of its own, only what a test asks
for: private system and session buses, the machine's real systemd-logind on the
private system bus, Xvfb, xscreensaver (the screen saver service), dunst (the
notification service), xfce4-panel with its systray plugin (the StatusNotifier
watcher and host) and a stand-in watcher without a host. Every process it
starts is stopped again, by pid, newest first, when the `with` block ends,
whether the test passed, failed or timed out.

Nothing a test runs ever sees the real user's files or buses: HOME, the XDG
folders and TMPDIR point into the temporary folder, and the bus addresses point
at the private buses (or at sockets that do not exist when a bus was not
asked for).
"""

from __future__ import annotations

import fcntl
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, Iterable, Optional, Sequence

import pytest

LOGIND = "/lib/systemd/systemd-logind"
XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
# The machine has one /run/systemd: only one private logind may run at a time,
# across every test process on the machine.
LOGIND_LOCK = "/run/lock/wakelantern-test-logind.lock"

# Variables of the caller that must not leak into a test.
_SCRUBBED = (
    "CLAUDE_CONFIG_DIR", "CODEX_HOME", "APPIMAGE", "APPDIR", "DISPLAY",
    "WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS",
    "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
    "NO_COLOR", "FORCE_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "COLORTERM",
    "XDG_DATA_DIRS_OVERRIDE", "TMUX", "TMUX_PANE",
)

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{type}</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>{deny}
  </policy>
</busconfig>
"""

# Without a StatusNotifier watcher, xfce4-panel's tray still embeds XEmbed
# icons.
_DENY_WATCHER = '\n    <deny own="org.kde.StatusNotifierWatcher"/>'


# One panel along the top edge holding only the notification area.
_PANEL_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="false"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="false"/>
    </property>
  </property>
</channel>
"""


def under_ci() -> bool:
    return os.environ.get("CI", "").lower() in ("1", "true", "yes")


def unavailable(reason: str) -> None:
    """Skips the test, or fails it under CI, where every service must run."""
    if under_ci():
        pytest.fail(f"required for this test under CI: {reason}", pytrace=False)
    pytest.skip(reason)


def wait_until(predicate: Callable[[], object], timeout: float = 30.0,
               message: str = "condition", interval: float = 0.05):
    """Polls `predicate` until it returns something truthy and returns that.

    Fails the test with `message` after `timeout` seconds. Deadlines are
    generous on purpose: they only bound a hang, they never pace a test.
    """
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout:g} s waiting for: {message}")
        time.sleep(interval)


def clock_seconds(text: str) -> int:
    """Seconds of an "H:MM:SS" or "M:SS" clock, as the tray and the page
    show the time left."""
    seconds = 0
    for part in text.split(":"):
        seconds = seconds * 60 + int(part)
    return seconds


def text_of(path) -> Optional[str]:
    """The text of a file that the program replaces, or None while there is
    none: the token is written by removing the old file and creating a new
    one (empty for a moment, until its text is written), and any file is
    missing until its first write. For waits."""
    try:
        return Path(path).read_text() or None
    except FileNotFoundError:
        return None


def replaced_text(path, timeout: float = 30.0) -> str:
    """The text of a file that the program replaces, waiting out the moment
    between the old file's removal and the new one's text."""
    return wait_until(lambda: text_of(path), timeout, message=f"{path} to be written")


class Inhibitor(dict):
    """One line of `systemd-inhibit --list`: who, uid, user, pid, comm, what, why, mode."""

    __getattr__ = dict.__getitem__


def descriptors(pid: int) -> dict[int, str]:
    """The descriptors process `pid` has open, by number, with their targets;
    one that is closed while we look is left out."""
    fds = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            fds[int(name)] = os.readlink(f"/proc/{pid}/fd/{name}")
        except FileNotFoundError:
            continue
    return fds


def started_descriptors(pid: int, timeout: float = 30.0) -> dict[int, str]:
    """The descriptors of a process that has just executed a new program, once
    that program has started: for a moment after the exec, the dynamic loader
    holds the library cache and the libraries open. Waits until nothing above
    standard error is open; at the deadline, returns what is open then, so
    that an inherited descriptor fails the caller's check with the listing."""
    end = time.monotonic() + timeout
    while True:
        fds = descriptors(pid)
        if max(fds, default=-1) <= 2 or time.monotonic() > end:
            return fds
        time.sleep(0.05)


def socket_answers(path) -> bool:
    """Whether the Unix socket at `path` takes connections; connecting and
    closing counts nothing and changes nothing."""
    s = socket.socket(socket.AF_UNIX)
    try:
        s.connect(str(path))
        return True
    except OSError:
        return False
    finally:
        s.close()


def parse_inhibitor_table(text: str) -> list[Inhibitor]:
    """Reads systemd-inhibit's table. Every column is as wide as its widest
    cell, so the header's column starts hold for every row, even when WHO or
    WHY contain blanks."""
    lines = [l for l in text.splitlines()]
    header_at = next((i for i, l in enumerate(lines) if l.startswith("WHO")), None)
    if header_at is None:
        return []
    header = lines[header_at]
    names = ["WHO", "UID", "USER", "PID", "COMM", "WHAT", "WHY", "MODE"]
    starts = [header.index(n) for n in names]
    rows = []
    for line in lines[header_at + 1:]:
        if not line.strip() or line.strip().endswith("inhibitors listed."):
            break
        cells = []
        for k, start in enumerate(starts):
            end = starts[k + 1] if k + 1 < len(starts) else None
            cells.append(line[start:end].strip())
        row = Inhibitor(zip([n.lower() for n in names], cells))
        row["uid"] = int(row["uid"])
        row["pid"] = int(row["pid"])
        rows.append(row)
    return rows


class Desktop:
    """See the module documentation. Options imply what they need:
    logind -> system_bus; screensaver -> logind, session_bus, x;
    notifications and panel -> session_bus, x. `sni_watcher=False` keeps
    anyone from owning the StatusNotifier watcher's name on the session bus
    (until `allow_sni_watcher`): the panel then shows XEmbed icons only.
    `stand_in_watcher`, the arguments of harness/sni_watcher.py, puts that
    stand-in watcher on the session bus before the panel comes; the panel
    then waits in the name's queue, and shows the stand-in's items and XEmbed
    icons."""

    def __init__(self, *, system_bus: bool = False, logind: bool = False,
                 session_bus: bool = False, x: bool = False,
                 screensaver: bool = False, notifications: bool = False,
                 panel: bool = False, sni_watcher: bool = True,
                 stand_in_watcher: Optional[Sequence[str]] = None,
                 screen: str = "1280x800x24"):
        self.want_logind = logind or screensaver
        self.want_system_bus = system_bus or self.want_logind
        self.want_panel = panel
        self.sni_watcher = sni_watcher
        self.stand_in_watcher = stand_in_watcher
        self.want_notifications = notifications
        self.want_screensaver = screensaver
        self.want_session_bus = (session_bus or screensaver or notifications or panel
                                 or stand_in_watcher is not None)
        self.want_x = x or screensaver or notifications or panel
        self.screen = screen
        self._procs: list[tuple[str, subprocess.Popen]] = []
        self._spawned: list[subprocess.Popen] = []
        self._logs: list = []
        self._logind_lock = None
        self.display: Optional[str] = None

    # -- set-up ------------------------------------------------------------

    def __enter__(self) -> "Desktop":
        self.root = Path(tempfile.mkdtemp(prefix="wlh-", dir="/tmp"))
        try:
            self._make_folders()
            if self.want_system_bus:
                self._start_bus("system")
            if self.want_session_bus:
                self._start_bus("session")
            if self.want_x:
                self._start_x()
            if self.want_logind:
                self._start_logind()
            if self.want_screensaver:
                self._start_screensaver()
            if self.want_notifications:
                self._start_notifications()
            if self.stand_in_watcher is not None:
                self._start_stand_in_watcher()
            if self.want_panel:
                self._start_panel()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _make_folders(self) -> None:
        self.home = self.root / "home"
        self.config = self.home / ".config"
        self.runtime_dir = self.root / "run"
        self.tmp = self.root / "tmp"
        self.logs = self.root / "logs"
        for d in (self.home, self.config, self.tmp, self.logs,
                  self.home / ".local/share", self.home / ".cache"):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.mkdir(mode=0o700)
        os.chmod(self.runtime_dir, 0o700)
        env = {k: v for k, v in os.environ.items() if k not in _SCRUBBED}
        env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "TMPDIR": str(self.tmp),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            # Buses that were not asked for do not exist: nothing reaches the
            # machine's own buses by accident.
            "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.root}/no-system-bus",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.root}/no-session-bus",
        })
        self.env = env

    def _log(self, name: str):
        f = open(self.logs / f"{name}.log", "wb")
        self._logs.append(f)
        return f

    def _start(self, name: str, args: list[str], env: Optional[dict] = None,
               **kw) -> subprocess.Popen:
        log = self._log(name)
        p = subprocess.Popen(args, env={**self.env, **(env or {})}, stdin=subprocess.DEVNULL,
                             stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True, **kw)
        self._procs.append((name, p))
        return p

    def _gdbus_wait(self, bus: str, name: str, what: str, timeout: int = 30) -> None:
        r = subprocess.run(["gdbus", "wait", f"--{bus}", "--timeout", str(timeout), name],
                           env=self.env, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"{what} did not appear on the {bus} bus as {name}:\n"
                               f"{r.stderr}\n{self.log_text(what)}")

    def _bus_config(self, kind: str) -> str:
        deny = _DENY_WATCHER if kind == "session" and not self.sni_watcher else ""
        return _BUS_CONFIG.format(type=kind, path=self.root / f"{kind}.sock", deny=deny)

    def _start_bus(self, kind: str) -> None:
        if not shutil.which("dbus-daemon"):
            unavailable("dbus-daemon is not installed")
        sock = self.root / f"{kind}.sock"
        conf = self.root / f"{kind}-bus.conf"
        conf.write_text(self._bus_config(kind))
        p = self._start(f"{kind}-bus", ["dbus-daemon", f"--config-file={conf}",
                                        "--nofork", "--nosyslog"])
        wait_until(lambda: sock.exists() or p.poll() is not None, 30,
                   f"the private {kind} bus socket")
        if p.poll() is not None:
            raise RuntimeError(f"dbus-daemon ({kind}) ended:\n{self.log_text(kind + '-bus')}")
        key = "DBUS_SYSTEM_BUS_ADDRESS" if kind == "system" else "DBUS_SESSION_BUS_ADDRESS"
        self.env[key] = f"unix:path={sock}"

    def _start_x(self) -> None:
        if not shutil.which("Xvfb"):
            unavailable("Xvfb is not installed")
        r, w = os.pipe()
        try:
            self._start("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen,
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(w,))
        finally:
            os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError(f"Xvfb did not report a display:\n{self.log_text('xvfb')}")
        self.display = f":{number}"
        self.env["DISPLAY"] = self.display

    def _start_logind(self) -> None:
        if os.geteuid() != 0:
            unavailable("systemd-logind needs root")
        if not os.access(LOGIND, os.X_OK):
            unavailable(f"{LOGIND} is not installed")
        os.makedirs(os.path.dirname(LOGIND_LOCK), exist_ok=True)
        self._logind_lock = open(LOGIND_LOCK, "w")
        end = time.monotonic() + 600
        while True:
            try:
                fcntl.flock(self._logind_lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > end:
                    raise RuntimeError("another test kept systemd-logind for 10 minutes")
                time.sleep(0.2)
        # At debug level it logs each inhibitor's start and stop
        # ("Inhibitor WHO (WHY) pid=N uid=N mode=block started."), which a
        # test can read back without racing a lock that comes and goes.
        self._start("logind", [LOGIND], env={"SYSTEMD_LOG_LEVEL": "debug"})
        self._gdbus_wait("system", "org.freedesktop.login1", "logind")

    def _start_screensaver(self) -> None:
        if not shutil.which("xscreensaver"):
            unavailable("xscreensaver is not installed")
        self._start("xscreensaver", ["xscreensaver", "-no-splash", "-verbose"])
        self._gdbus_wait("session", "org.freedesktop.ScreenSaver", "xscreensaver")

    def _start_notifications(self) -> None:
        if not shutil.which("dunst"):
            unavailable("dunst is not installed")
        self._start("dunst", ["dunst"])
        self._gdbus_wait("session", "org.freedesktop.Notifications", "dunst")

    def _start_stand_in_watcher(self) -> None:
        script = Path(__file__).with_name("sni_watcher.py")
        self._start("sni-watcher", [sys.executable, str(script), *self.stand_in_watcher])
        self._gdbus_wait("session", "org.kde.StatusNotifierWatcher", "sni-watcher")

    def _start_panel(self) -> None:
        if not shutil.which("xfce4-panel") or not os.access(XFCONFD, os.X_OK):
            unavailable("xfce4-panel or xfconfd is not installed")
        channel = self.config / "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
        channel.parent.mkdir(parents=True, exist_ok=True)
        channel.write_text(_PANEL_CHANNEL)
        self._start("xfconfd", [XFCONFD])
        self._gdbus_wait("session", "org.xfce.Xfconf", "xfconfd")
        self.start_panel()

    def start_panel(self) -> None:
        self._start("panel", ["xfce4-panel", "--disable-wm-check"])
        if self.sni_watcher and self.stand_in_watcher is None:
            self._gdbus_wait("session", "org.kde.StatusNotifierWatcher", "panel")
        else:
            wait_until(lambda: self._tray_plugin_up() or not self.panel_running(), 30,
                       "the panel's XEmbed tray")
            if not self.panel_running():
                raise RuntimeError(f"xfce4-panel ended:\n{self.log_text('panel')}")

    def panel_running(self) -> bool:
        return any(name == "panel" and p.poll() is None for name, p in self._procs)

    def _tray_plugin_up(self) -> bool:
        """Whether the panel's tray plugin (its own process in 4.18) has its
        window; icons that come before its XEmbed tray dock once it is there."""
        r = self.run(["xdotool", "search", "--classname", "^wrapper-2.0$"], timeout=30)
        return r.returncode == 0 and bool(r.stdout.split())

    def restart_panel(self) -> None:
        """Starts xfce4-panel again after it died. Its tray plugin (4.18)
        sometimes crashes when an item goes away; that is the host's fault,
        not the item's, and a real session restarts the panel the same way."""
        print("xfce4-panel had died; its log:\n" + self.log_text("panel")[-2000:])
        self.start_panel()

    def stop_panel(self) -> None:
        """Stops the panel, as a user's session does when it restarts it."""
        for name, p in self._procs:
            if name == "panel":
                _stop(p)

    def allow_sni_watcher(self) -> None:
        """Lets the panel own the watcher's name from now on, and restarts it,
        which is when it tries."""
        self.sni_watcher = True
        (self.root / "session-bus.conf").write_text(self._bus_config("session"))
        self.gdbus_call("session", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.ReloadConfig")
        self.stop_panel()
        self.start_panel()

    # -- tear-down -----------------------------------------------------------

    def __exit__(self, *exc) -> None:
        # The programs under test first (they may hold locks logind must
        # clean), then the services, newest first.
        for p in reversed(self._spawned):
            _stop(p)
        for _, p in reversed(self._procs):
            _stop(p)
        for f in self._logs:
            f.close()
        if self._logind_lock:
            self._logind_lock.close()
            self._logind_lock = None
        if os.environ.get("WL_KEEP_HARNESS"):
            print(f"harness folder kept: {self.root}")
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    # -- for tests -----------------------------------------------------------

    def child_env(self, extra: Optional[dict] = None, unset: Iterable[str] = ()) -> dict:
        env = dict(self.env)
        for k in unset:
            env.pop(k, None)
        if extra:
            env.update(extra)
        return env

    def run(self, args, *, env: Optional[dict] = None, unset: Iterable[str] = (),
            timeout: float = 60, check: bool = False, text: bool = True,
            **kw) -> subprocess.CompletedProcess:
        """Runs a command to its end in this desktop; output is captured."""
        kw.setdefault("capture_output", True)
        kw.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.run(args, env=self.child_env(env, unset), timeout=timeout,
                              check=check, text=text, **kw)

    def spawn(self, args, *, env: Optional[dict] = None, unset: Iterable[str] = (),
              **kw) -> subprocess.Popen:
        """Starts a command in this desktop; it is stopped at tear-down."""
        p = subprocess.Popen(args, env=self.child_env(env, unset), **kw)
        self._spawned.append(p)
        return p

    def log_text(self, name: str) -> str:
        path = self.logs / f"{name}.log"
        for f in self._logs:
            if f.name == str(path):
                f.flush()
        try:
            return path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def inhibitors(self) -> list[Inhibitor]:
        """The login manager's locks, as its own client lists them."""
        r = self.run(["systemd-inhibit", "--list", "--no-pager"], timeout=30)
        if r.returncode != 0:
            raise RuntimeError(f"systemd-inhibit --list failed: {r.stderr}")
        return parse_inhibitor_table(r.stdout)

    def screensaver_log(self) -> str:
        return self.log_text("xscreensaver")

    def notifications(self) -> list[dict]:
        """Every notification dunst has received: {appname, summary, body, id, ...}."""
        self.run(["dunstctl", "close-all"], timeout=30, check=True)
        r = self.run(["dunstctl", "history"], timeout=30, check=True)
        data = json.loads(r.stdout)["data"]
        items = data[0] if data else []
        out = [{k: v["data"] for k, v in n.items()} for n in items]
        out.sort(key=lambda n: n.get("id", 0))
        return out

    def gdbus_call(self, bus: str, dest: str, path: str, method: str, *args: str,
                   timeout: float = 30) -> str:
        r = self.run(["gdbus", "call", f"--{bus}", "-d", dest, "-o", path, "-m", method, *args],
                     timeout=timeout)
        if r.returncode != 0:
            raise RuntimeError(f"gdbus call {method} failed: {r.stderr}")
        return r.stdout

    def default_handler(self, scheme: str) -> Path:
        """Makes a script the desktop's default handler for links of `scheme`
        and returns the file where it writes the last link it was given."""
        seen = self.root / f"opened-{scheme}.txt"
        handler = self.root / f"{scheme}-handler"
        handler.write_text(f"#!/bin/sh\nprintf '%s' \"$1\" > {seen}\n")
        handler.chmod(0o755)
        apps = self.home / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / f"test-{scheme}.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test handler\n"
            f"Exec={handler} %u\nMimeType=x-scheme-handler/{scheme};\n")
        (self.config / "mimeapps.list").write_text(
            f"[Default Applications]\nx-scheme-handler/{scheme}=test-{scheme}.desktop\n")
        return seen

    def screenshot(self, path: Path) -> Path:
        """The whole X screen as a PNG."""
        self.run(["import", "-window", "root", str(path)], timeout=60, check=True)
        return path

    def settled_screenshot(self, path: Path, timeout: float = 30) -> Path:
        """The whole X screen as a PNG once two captures in a row agree: a
        window just mapped or resized is drawn a moment later. Something that
        keeps changing (a clock, a blinking caret) may keep them apart until
        the deadline; then the last capture is kept."""
        def pixels():
            return self.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                            timeout=60, text=False, check=True).stdout
        end = time.monotonic() + timeout
        last, now = None, pixels()
        while now != last and time.monotonic() < end:
            last, now = now, pixels()
        width, height = self.screen.split("x")[:2]
        self.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "rgb:-", str(path)],
                 input=now, stdin=None, text=False, timeout=60, check=True)
        return path

    def pointer_to(self, x: int, y: int) -> None:
        """Moves the pointer to the screen point (x, y), returned once it is
        there. (xdotool's own --sync waits 15 s when the pointer already is
        there.)"""
        here = self.run(["xdotool", "getmouselocation", "--shell"], check=True).stdout
        at = dict(line.split("=", 1) for line in here.split())
        if (int(at["X"]), int(at["Y"])) != (x, y):
            self.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)

    wait_until = staticmethod(wait_until)


def _stop(p: subprocess.Popen, grace: float = 5.0) -> None:
    if p.poll() is not None:
        return
    try:
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(timeout=30)
    except ProcessLookupError:
        pass
