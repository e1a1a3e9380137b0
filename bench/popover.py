"""Popover benchmarks (not tests), in a private desktop with the real panel.

    /usr/bin/python3 bench/popover.py [build-dir] [runs]

1. Resident memory of the application before the popover's first show (the
   web view does not exist yet), with the accessibility bridge on as on a
   real desktop (an accessibility bus runs, NO_AT_BRIDGE is not set): at
   most 40 MiB.
2. Open time, from the menu's "Open Wakelantern" click (the dbusmenu event a
   tray host sends) to the built-in page painted on the screen: the first
   open (WebKit's processes start and the page loads) at most 800 ms, median
   of `runs` (5) starts of the application; every later open (the page
   stays loaded) at most 50 ms, median of 15. The same for later opens by a
   left click on the icon (the Activate call a tray host sends): at most
   50 ms, median of 15.
   Timed in the same run, the floor under the first open: a bare WebKit
   window (bench/bare_webview.c) showing a small page of the popover's
   colours at the popover's place, from its start to the page on the
   screen, median of `runs` starts; the first open is given as a ratio to it.
3. PSS of the whole process tree (the application, WebKit's network and web
   processes and the sandbox around them) after the first open: at most
   220 MiB.

"Painted" is read from the X server: the popover's rectangle holds the
page's light background and its dark text, not the empty window and not the
black screen behind a hidden window.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
from harness import Desktop, wait_until  # noqa: E402
from harness.tray_host import Host  # noqa: E402
from procs import Screen, pss_kb, rss_kb, tree  # noqa: E402

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build/normal").resolve()
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
WL = str(BUILD / "wakelantern")
A11Y_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def open_time(click, screen, hide):
    """Milliseconds from the click to the page on the screen."""
    start = time.monotonic()
    click()
    wait_until(screen.painted, timeout=30, interval=0.001, message="the page on the screen")
    took = (time.monotonic() - start) * 1000
    hide()
    wait_until(lambda: not screen.painted(), message="the popover to hide")
    # A click on the icon within 250 ms of a hide does nothing.
    time.sleep(0.3)
    return took


def build_bare_window(folder):
    exe = Path(folder) / "bare_webview"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"],
                           check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", str(exe), str(ROOT / "bench/bare_webview.c"), *flags],
                   check=True)
    return str(exe)


def bare_open(d, screen, exe):
    """Milliseconds from the bare WebKit window's start to its page on the
    screen."""
    start = time.monotonic()
    p = d.spawn([exe], unset=["NO_AT_BRIDGE"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
    wait_until(screen.painted, timeout=30, interval=0.001, message="the bare page on the screen")
    took = (time.monotonic() - start) * 1000
    p.terminate()
    p.wait(timeout=30)
    wait_until(lambda: not screen.painted(), message="the bare window to go")
    return took


def start_accessibility_bus(d):
    """Starts the accessibility bus launcher on the desktop's session bus,
    as a desktop session does; the application then runs without
    NO_AT_BRIDGE."""
    d.spawn([A11Y_LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
    r = d.run(["gdbus", "wait", "--session", "--timeout", "15", "org.a11y.Bus"])
    assert r.returncode == 0, r.stderr


def one_start(d, screen, *, later_opens):
    """Starts the application, opens the popover for the first time (and
    then `later_opens` times from the menu and as many by a left click) and
    quits it. Returns the resident memory before the first show (MiB), the
    first open (ms), the later opens from the menu and by a click (ms) and
    the PSS of the process tree after the first open (MiB)."""
    app = d.spawn([WL], unset=["NO_AT_BRIDGE"], stdout=subprocess.DEVNULL,
                  stderr=subprocess.DEVNULL)
    host = Host(d).find_item()
    time.sleep(5)  # let start-up work (skill refresh, first report) settle
    rss = rss_kb(app.pid) / 1024
    item = next(r[2] for r in host.layout()[1] if r != "---" and r[0] == "Open Wakelantern")
    panel = d.run(["xdotool", "search", "--onlyvisible", "--class", "xfce4-panel"],
                  check=True).stdout.split()[0]

    def hide():
        d.run(["xdotool", "windowfocus", "--sync", panel], check=True)

    def from_menu():
        host.call(host.name, host.props()["Menu"], "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (item, "clicked", GLib.Variant("i", 0), 0)))

    def left_click():
        host.item_call("Activate", args=(12, 15))

    first = open_time(from_menu, screen, hide)
    time.sleep(2)  # the web process settles before its memory is read
    pss = sum(pss_kb(p) for p in tree(app.pid)) / 1024
    later = [open_time(from_menu, screen, hide) for _ in range(later_opens)]
    clicked = [open_time(left_click, screen, hide) for _ in range(later_opens)]
    quit_ = d.run([WL, "quit"])
    assert quit_.returncode == 0, quit_.stderr
    assert app.wait(timeout=60) == 0
    return rss, first, later, clicked, pss


def main():
    with Desktop(notifications=True, panel=True) as d, tempfile.TemporaryDirectory() as work:
        screen = Screen(d.display)
        start_accessibility_bus(d)
        bare_exe = build_bare_window(work)
        starts, bare = [], []
        for i in range(RUNS):
            bare.append(bare_open(d, screen, bare_exe))
            starts.append(one_start(d, screen, later_opens=15 if i == 0 else 0))
    rss = max(s[0] for s in starts)
    firsts = [s[1] for s in starts]
    later, clicked = starts[0][2], starts[0][3]
    pss = max(s[4] for s in starts)
    first = statistics.median(firsts)
    ok = rss <= 40
    print(f"resident memory before the first show (accessibility bridge on): {rss:.1f} MiB, "
          f"the most of {RUNS} starts (bar 40) {'ok' if ok else 'OVER THE BAR'}")
    for name, value, bar in [(f"first open (median of {RUNS} starts)", first, 800),
                             ("later opens from the menu (median of 15)",
                              statistics.median(later), 50),
                             ("later opens by a left click (median of 15)",
                              statistics.median(clicked), 50)]:
        ok &= value <= bar
        print(f"{name}: {value:.0f} ms (bar {bar}) {'ok' if value <= bar else 'OVER THE BAR'}")
    print(f"first opens: {', '.join(f'{v:.0f}' for v in firsts)} ms")
    print(f"a bare WebKit window, start to page on the screen: {statistics.median(bare):.0f} ms "
          f"({', '.join(f'{v:.0f}' for v in bare)}); the first open is "
          f"{first / statistics.median(bare):.2f}x that")
    for name, values in [("later opens from the menu", later), ("by a left click", clicked)]:
        print(f"{name}: min {min(values):.0f} ms, max {max(values):.0f} ms")
    ok &= pss <= 220
    print(f"PSS of the process tree after the first open: {pss:.0f} MiB, the most of {RUNS} "
          f"starts (bar 220) {'ok' if pss <= 220 else 'OVER THE BAR'}")
    print(f"load average: {os.getloadavg()[0]:.1f}")
    return ok


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
