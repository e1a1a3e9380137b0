"""The built page in the real application: the real WebKit window under Xvfb,
the real panel, screen saver and notification services. The test acts as a
user: it finds controls by role and accessible name and clicks them with
real X input (harness.real_page)."""

import ctypes
import re

import pytest

from harness import Desktop, binary, build_dir, clock_seconds, wait_until
from harness.real_page import RealPage


def desktop():
    return Desktop(screensaver=True, notifications=True, panel=True)


SKIPPED = {"signup": "skipped"}
CLOCK = re.compile(r"\b(\d+:\d\d(?::\d\d)?)\b")


def test_a_session_from_the_page_moves_the_tray_and_the_countdown_together():
    with desktop() as d, RealPage(d, settings=SKIPPED) as page:
        shown = page.open()
        assert shown.find("switch", "Keep awake", checked=False)
        page.wait_text(r"\bOff\b")

        page.click("button", "2 hours")
        page.find("button", "2 hours", pressed=True)
        page.find("switch", "Keep awake", checked=True)
        status = page.app.status()
        assert (status["active"], status["totalSeconds"]) == (True, 7200)
        wait_until(lambda: page.app.settings().get("defaultSeconds") == 7200,
                   message="defaultSeconds 7200 in settings.json")

        # The tray's label and the page's countdown show the same time as
        # it runs down (both follow the same status, once a second; read a
        # moment apart, they may be a second apart).
        readings = []

        def together():
            label = page.app.host.props().get("XAyatanaLabel", "")
            tray, shown = CLOCK.search(label), CLOCK.search(page.snapshot().text)
            readings.append((label, shown and shown.group(1)))
            if not (tray and shown):
                return None
            pair = clock_seconds(tray.group(1)), clock_seconds(shown.group(1))
            return pair if abs(pair[0] - pair[1]) <= 1 else None

        try:
            first = wait_until(together, message="the same clock in the tray and the page")
            later = wait_until(lambda: (b := together()) and b[1] < first[1] and b,
                               message="both clocks to move")
        except AssertionError as e:
            raise AssertionError(f"{e}; last (tray label, page clock): {readings[-3:]}") from None
        assert 7000 < later[1] < 7200, later
        assert "CRITICAL" not in page.app.stop()


def test_turning_off_with_a_wrapped_command_asks_first():
    with desktop() as d, RealPage(d, settings=SKIPPED) as page:
        go = d.root / "go"
        said = d.root / "wrapper.err"
        with open(said, "w") as err:
            wrapper = d.spawn([binary(), "sh", "-c", f"while [ ! -e {go} ]; do sleep 0.05; done"],
                              stderr=err)
        wait_until(lambda: page.app.status()["commands"], message="the wrapped command")
        page.open()
        page.find("switch", "Keep awake", checked=True)

        page.click("switch", "Keep awake")
        prompt = page.find("alertdialog", "Turn off")
        assert prompt["text"].startswith("1 command is keeping your computer awake. Turn off "
                                         "anyway? It keeps running."), prompt
        assert page.app.status()["active"] is True, "the switch turned off without asking"

        page.click("button", "Cancel")
        page.wait_for(lambda s: not s.find("alertdialog"), "the prompt to go")
        assert page.app.status()["active"] is True

        page.click("switch", "Keep awake")
        page.click("button", "Turn off")
        page.find("switch", "Keep awake", checked=False)
        assert page.app.status()["active"] is False
        # The wrapper hears of it in its own time; its command ends once it
        # has.
        wait_until(lambda: 'turned off in the app; "sh" keeps running' in said.read_text(),
                   message="the wrapper's notice")
        go.touch()
        assert wrapper.wait(timeout=60) == 0


def test_quit_ends_the_application():
    with desktop() as d, RealPage(d, settings=SKIPPED) as page:
        page.open()
        page.click("button", "Quit")
        assert page.app.proc.wait(timeout=60) == 0, page.app.stderr()
        assert not (page.app.support / "ctl.sock").exists()
        wait_until(lambda: not [i for i in d.inhibitors() if i.who == "Wakelantern"],
                   message="the locks to go")


class KeyGrab:
    """Another X client holding a key combination, as another program's
    global shortcut does."""

    CAPS_LOCK, CONTROL, ALT = 1 << 1, 1 << 2, 1 << 3

    def __init__(self, display: str, key: str, modifiers: int):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                               ctypes.c_int, ctypes.c_int, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = x.XOpenDisplay(display.encode())
        assert self.display, f"cannot open {display}"
        code = x.XKeysymToKeycode(self.display, x.XStringToKeysym(key.encode()))
        assert code, key
        x.XGrabKey(self.display, code, modifiers, x.XDefaultRootWindow(self.display), 1, 1, 1)
        x.XSync(self.display, 0)

    def close(self):
        self.x.XCloseDisplay(self.display)


@pytest.mark.parametrize("theme", ["light", "dark"])
def test_screenshots_of_the_popover(theme):
    """Pictures of each state of the popover for a person to look at; the
    assertions only make sure each picture shows the state it is named for."""
    out = build_dir() / "page-screenshots"
    out.mkdir(exist_ok=True)
    dark = theme == "dark"
    with desktop() as d, RealPage(d, dark=dark, settings=SKIPPED) as page:
        def shot(state):
            page.screenshot(out / f"{theme}-{state}.png")

        assert page.open().dark is dark
        page.wait_text(r"Off Your computer sleeps normally")
        shot("off")

        page.click("button", "1 hour")
        page.wait_text(r"0:59:\d\d Awake until \d+:\d\d [AP]M")
        page.find("progressbar", "Time left")
        shot("timed")

        page.click("button", "No time limit")
        page.wait_text("∞ Awake until you turn it off")
        shot("no-limit")

        page.click("switch", "Keep awake")
        page.wait_text("Off Your computer sleeps normally")
        go = d.root / "go"
        wrapper = d.spawn([binary(), "-q", "sh", "-c",
                           f"while [ ! -e {go} ]; do sleep 0.05; done"])
        page.wait_text(r"▶ \d+:\d\d Awake while 1 command runs Keeping awake while running sh ")
        shot("commands")

        page.click("switch", "Keep awake")
        page.find("alertdialog", "Turn off")
        shot("prompt")
        page.click("button", "Cancel")
        page.wait_for(lambda s: not s.find("alertdialog"), "the prompt to go")

        # A hot key another program holds: the shell refuses it, the page
        # says why. The other program holds it with Caps Lock on, so the
        # combination typed without it still reaches the page, and the
        # program's grab of it with every lock state is refused.
        grab = KeyGrab(d.display, "k", KeyGrab.CONTROL | KeyGrab.ALT | KeyGrab.CAPS_LOCK)
        try:
            page.click("button", "Settings ›")
            page.click("button", "Hotkey Ctrl+Alt+C")
            page.find("button", "Press a shortcut")
            page.press("ctrl+alt+k")
            error = page.find("alert")
            assert "another application already uses this key combination" in error["text"]
            shot("error")
        finally:
            grab.close()
        go.touch()
        assert wrapper.wait(timeout=60) == 0
        assert "CRITICAL" not in page.app.stop()
