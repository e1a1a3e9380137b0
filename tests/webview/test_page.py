"""The built page in the real application: the real WebKit window under Xvfb,
the real panel, screen saver and notification services. The test acts as a
user: it finds controls by role and accessible name and clicks them with
real X input (harness.real_page)."""

import re
import subprocess

from harness import Desktop, binary, wait_until
from harness.real_page import RealPage


def desktop():
    return Desktop(screensaver=True, notifications=True, panel=True)


def clock_seconds(text: str) -> int:
    """Seconds of an "H:MM:SS" or "M:SS" clock."""
    seconds = 0
    for part in text.split(":"):
        seconds = seconds * 60 + int(part)
    return seconds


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
        # it runs down (both come from the same status, once a second).
        def both():
            label = page.app.host.props().get("XAyatanaLabel", "")
            text = page.snapshot().text
            tray, shown = CLOCK.search(label), CLOCK.search(text)
            if not (tray and shown):
                return None
            return clock_seconds(tray.group(1)), clock_seconds(shown.group(1))

        first = wait_until(both, message="a clock in the tray label and the page")
        assert abs(first[0] - first[1]) <= 1, first
        later = wait_until(lambda: (b := both()) and b[1] < first[1] and b,
                           message="the countdown to move")
        assert abs(later[0] - later[1]) <= 1, later
        assert 7000 < later[1] < 7200
        assert "CRITICAL" not in page.app.stop()


def test_turning_off_with_a_wrapped_command_asks_first():
    with desktop() as d, RealPage(d, settings=SKIPPED) as page:
        go = d.root / "go"
        wrapper = d.spawn([binary(), "sh", "-c", f"while [ ! -e {go} ]; do sleep 0.05; done"],
                          stderr=subprocess.PIPE, text=True)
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
        go.touch()
        _, err = wrapper.communicate(timeout=60)
        assert 'turned off in the app; "sh" keeps running' in err


def test_quit_ends_the_application():
    with desktop() as d, RealPage(d, settings=SKIPPED) as page:
        page.open()
        page.click("button", "Quit")
        assert page.app.proc.wait(timeout=60) == 0, page.app.stderr()
        assert not (page.app.support / "ctl.sock").exists()
        wait_until(lambda: not [i for i in d.inhibitors() if i.who == "Wakelantern"],
                   message="the locks to go")
