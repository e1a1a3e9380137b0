"""The tray application end to end: the real binary in a private desktop with
the real systemd-logind, xscreensaver, dunst and xfce4-panel, driven by the
real command line and by clicks on its menu as the panel sends them."""

import json
import os
import re
import shutil
import signal
import threading
import time
from pathlib import Path

import pytest

from harness import (Desktop, binary, build_dir, replaced_text, socket_answers, text_of,
                     unavailable, wait_until)
from harness.real_page import App as PageApp
from harness.tray_host import LENGTHS, SEP, Host, PanelIcon, menu

SUPPORT = "support@marrowby.app"


class App(PageApp):
    """The application under test, once its control socket answers, and the
    command line next to it."""

    def __init__(self, d: Desktop, settings: dict = None, item: bool = True):
        super().__init__(d, settings=settings, item=item)
        wait_until(lambda: self.answers() or self.proc.poll() is not None,
                   message="the app's control socket")
        assert self.proc.poll() is None, self.stderr()

    def answers(self):
        return socket_answers(self.support / "ctl.sock")

    def locks(self):
        return [i for i in self.d.inhibitors() if i.who == "Wakelantern"]

    def label(self):
        return self.host.label()


class Wrapper:
    """`wakelantern sh -c ...` that runs until `finish`, then exits `code`.
    Its status lines go to a file, so a test can wait for one while it runs."""

    def __init__(self, d: Desktop, code: int = 0):
        stem = time.monotonic_ns()
        self.go = d.root / f"go-{stem}"
        self.err = d.root / f"wrapper-{stem}.err"
        with open(self.err, "w") as err:
            self.proc = d.spawn([binary(), "sh", "-c",
                                 f"while [ ! -e {self.go} ]; do sleep 0.05; done; exit {code}"],
                                stderr=err)

    def wait_for(self, line: str):
        wait_until(lambda: line in self.err.read_text(), message=f"the wrapper's {line!r}")

    def finish(self):
        """Lets the command end; the wrapper's status lines."""
        self.go.touch()
        self.proc.wait(timeout=60)
        return self.err.read_text()


def ended_everything(app: App, wrapper: Wrapper):
    """After the app ended: no socket, no lock, and the wrapper was released
    while its command ran on."""
    assert app.proc.wait(timeout=60) == 0
    assert not (app.support / "ctl.sock").exists()
    wait_until(lambda: app.locks() == [], message="every lock to go")
    # The wrapper writes its notice just after it lets go of its locks; the
    # command ends only once the notice is out.
    wrapper.wait_for('turned off in the app; "sh" keeps running')
    assert wrapper.proc.poll() is None
    wrapper.finish()


def desktop(**extra):
    return Desktop(logind=True, screensaver=True, notifications=True, panel=True, **extra)


def notified(d, summary):
    return [n for n in d.notifications() if n["summary"] == summary]


def test_start_up_second_start_and_hot_key():
    with desktop() as d:
        app = App(d)
        p = app.host.props()
        assert (p["Id"], p["Title"]) == ("wakelantern", "Wakelantern")
        assert (app.host.tooltip(), app.host.image()) == ("Wakelantern: Off", "off")
        token = replaced_text(app.support / "ctl.token")
        sock = (app.support / "ctl.sock").stat().st_ino

        second = d.run([binary()], timeout=60)
        assert second.returncode == 0, second.stderr
        assert replaced_text(app.support / "ctl.token") == token
        assert (app.support / "ctl.sock").stat().st_ino == sock
        assert app.wl("status").stdout == "Off\n"
        assert len(app.host.registered()) == 1, "no second tray item"

        d.run(["xdotool", "key", "ctrl+alt+c"], check=True)
        wait_until(lambda: app.status()["session"], message="the hot key to turn on")
        assert app.status()["totalSeconds"] == 3600
        d.run(["xdotool", "key", "ctrl+alt+c"], check=True)
        wait_until(lambda: not app.status()["active"], message="the hot key to turn off")
        assert "CRITICAL" not in app.stop()


def test_on_starts_the_app_when_it_is_not_running():
    with desktop() as d:
        r = d.run([binary(), "on", "1h30m"], timeout=60)
        assert r.returncode == 0, r.stderr
        assert r.stdout in ("On 1:30:00 left\n", "On 1:29:59 left\n")
        host = Host(d).find_item()
        wait_until(lambda: host.image() == "on", message="the on image")
        locks = [i for i in d.inhibitors() if i.who == "Wakelantern"]
        assert sorted(l.what for l in locks) == ["idle", "sleep"]
        # The launched app is on its own: it outlives the command that started it.
        app_pid = locks[0].pid
        try:
            assert os.getpgid(app_pid) == app_pid
            r = d.run([binary(), "quit"], timeout=60)
            assert r.stdout == "Wakelantern quit.\n"
            wait_until(lambda: not [i for i in d.inhibitors() if i.who == "Wakelantern"],
                       message="the locks to go with the app")
        finally:
            try:
                os.kill(app_pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def test_a_request_to_a_starting_app_runs_once():
    # The app takes connections in from the moment it listens on its socket,
    # early in its start-up, and answers only at the end. Here it stands
    # still for 8 s right there, longer than the usual 5 s wait for a reply.
    if not shutil.which("strace"):
        unavailable("strace is not installed")
    with desktop() as d:
        group = d.root / "app.pgid"
        starting = d.root / "starting-app"
        starting.write_text(
            f"#!/bin/sh\necho $$ > {group}\n"
            "exec strace -f -qq -o /dev/null --seccomp-bpf -e trace=listen"
            f" -e inject=listen:delay_exit=8s:when=1 {binary()}\n")
        starting.chmod(0o755)
        began = time.monotonic()
        try:
            # What a packaged program launches: the package, not itself.
            launch_env = {"APPIMAGE": str(starting), "APPDIR": os.path.dirname(binary())}
            r = d.run([binary(), "toggle"], env=launch_env, timeout=120)
            took = time.monotonic() - began
            assert (r.returncode, r.stderr) == (0, ""), r.stdout
            assert r.stdout in ("On 1:00:00 left\n", "On 0:59:59 left\n")
            assert took > 8, "the reply came only after the pause"
            # One toggle, not two: the locks were taken once and kept.
            locks = [i for i in d.inhibitors() if i.who == "Wakelantern"]
            assert sorted(l.what for l in locks) == ["idle", "sleep"]
            app_pid = locks[0].pid
            ours = [l for l in d.log_text("logind").splitlines()
                    if re.search(rf"^Inhibitor .* pid={app_pid} .*\b(started|stopped)\.$", l)]
            assert [l.split()[-1] for l in ours] == ["started.", "started."], "\n".join(ours)
        finally:
            if group.exists():
                try:
                    os.killpg(int(group.read_text()), signal.SIGKILL)
                except ProcessLookupError:
                    pass


def test_a_timed_session_from_the_command_line():
    with desktop() as d:
        app = App(d)
        r = app.wl("on", "1h30m")
        assert r.returncode == 0 and r.stdout.startswith("On 1:"), r.stderr

        locks = app.locks()
        assert sorted((l.what, l.why, l.mode) for l in locks) == [
            ("idle", "Wakelantern is on", "block"), ("sleep", "Wakelantern is on", "block")]
        assert {l.pid for l in locks} == {app.proc.pid}
        # The screen saver logs the lock as it takes it, in its own time.
        wait_until(lambda: re.search(r'inhibited by "app\.marrowby\.wakelantern" \(\S+\) with '
                                     r'"Wakelantern is on"', d.screensaver_log()),
                   message="the screen saver's log of the lock")
        settings = json.loads(replaced_text(app.support / "settings.json"))
        assert settings["defaultSeconds"] == 5400
        usage = json.loads(replaced_text(app.support / "usage.json"))
        assert usage["counts"] == {"cli_command": 1, "length_4h_or_less": 1, "turned_on": 1}

        # The label counts down while the menu keeps its items.
        first_label = wait_until(lambda: app.label().startswith("1:29:") and app.label(),
                                 message="the label to count down")
        revision, _ = app.host.layout()
        wait_until(lambda: app.label() != first_label, message="the next second")
        later_revision, _ = app.host.layout()
        assert later_revision == revision, "the menu was rebuilt for a new second"
        rows = app.host.menu()
        header = rows[2][0]
        assert re.fullmatch(r"On, 1:\d\d:\d\d left", header)
        assert rows == menu("Turn Off", True, header=header)
        assert re.fullmatch(r"Wakelantern: On, 1:\d\d:\d\d left", app.host.tooltip())
        assert app.host.image() == "on"
        app.stop()


def test_session_end_notifies_when_asked():
    with desktop() as d:
        app = App(d)
        assert app.wl("on", "2s").returncode == 0
        got = wait_until(lambda: notified(d, "Time's up"), timeout=30, message="Time's up")
        assert got[0]["body"] == "Your computer can sleep again."
        assert got[0]["appname"] == "Wakelantern"
        wait_until(lambda: app.locks() == [], message="the locks to go")
        wait_until(lambda: app.host.menu() == menu("Turn On", False), message="the off menu")
        assert app.host.image() == "off"

        assert app.wl("set", "notify", "off").returncode == 0
        assert app.wl("on", "1s").returncode == 0
        wait_until(lambda: not app.status()["session"], message="the second session to end")
        wait_until(lambda: app.host.menu() == menu("Turn On", False), message="the off menu")
        # A marker sent after the end arrives after anything the app sent.
        d.gdbus_call("session", "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                     "org.freedesktop.Notifications.Notify", "test", "0", "", "marker", "", "[]",
                     "{}", "5000")
        wait_until(lambda: notified(d, "marker"), message="the marker")
        assert len(notified(d, "Time's up")) == 1
        app.stop()


def test_wrapped_commands_in_the_tray():
    with desktop() as d:
        app = App(d)
        wrapper = Wrapper(d, code=2)
        wait_until(lambda: re.fullmatch(r"\u25b6 \d+:\d\d", app.label()),
                   message="the wrapper's clock")
        rows = app.host.menu()
        running = rows[3][0]
        assert re.fullmatch(r"sh    \d+:\d\d", running)
        assert rows == menu("Turn Off\u2026", False, running=[running])
        assert app.host.tooltip() == "Wakelantern: Awake while 1 command runs"

        # Ending while a session runs: notified with the exit code.
        assert app.wl("on", "1h").returncode == 0
        wrapper.finish()
        assert wrapper.proc.returncode == 2
        got = wait_until(lambda: notified(d, "sh exited with code 2"), message="the end note")
        assert re.fullmatch(r"Ran \d+s\. Still awake: Wakelantern is still on\.", got[0]["body"])

        # Turning off releases a wrapper; its command keeps running.
        wrapper = Wrapper(d)
        wait_until(lambda: app.status()["commands"], message="the second wrapper")
        wait_until(lambda: len([l for l in app.locks() if l.pid == wrapper.proc.pid]) == 2,
                   message="the wrapper's own locks")
        assert app.wl("off").stdout == "Off\n"
        wait_until(lambda: app.locks() == [], message="every lock to go")
        wrapper.wait_for('wakelantern \u203a turned off in the app; "sh" keeps running')
        assert wrapper.proc.poll() is None
        wrapper.finish()
        app.stop()


def test_a_hold_answered_too_late_is_dropped():
    # The app stands still while a wrapper connects, asks to hold and gives
    # up waiting for the reply; the wrapper keeps the machine awake itself
    # and its command ends. Only then does the app take the request in.
    with Desktop(logind=True, notifications=True, x=True) as d:
        app = App(d, item=False)
        app.proc.send_signal(signal.SIGSTOP)
        try:
            r = d.run([binary(), "sleep", "1"], timeout=120)
        finally:
            app.proc.send_signal(signal.SIGCONT)
        assert r.returncode == 0, r.stderr
        assert r.stderr.splitlines()[0] == ('wakelantern \u203a awake while "sleep 1" runs'
                                            ' (app not running, holding it here)'), r.stderr
        assert re.search(r"^Inhibitor Wakelantern \(Running sleep 1\) .* started\.$",
                         d.log_text("logind"), re.M), "the wrapper's own hold"

        def counts():
            return json.loads(text_of(app.support / "usage.json") or "{}").get("counts", {})
        wait_until(lambda: counts().get("wrapped_command") == 1,
                   message="the app to take the stale hold in")
        # Nothing would ever end that command: it must not keep the machine awake.
        wait_until(lambda: not app.status()["active"], timeout=60,
                   message="the app to drop the hold it could not answer")
        assert app.status()["commands"] == []
        wait_until(lambda: app.locks() == [], message="the app's locks to go")
        app.stop()


def test_tooltip_and_label_follow_the_state():
    with desktop() as d:
        app = App(d)
        shown = app.host.shown
        assert shown() == ("", "Wakelantern: Off")
        assert app.wl("on", "5h").returncode == 0
        label, tooltip = wait_until(lambda: (s := shown())[0].startswith("4:59:") and s,
                                    message="the timed session's clock")
        assert re.fullmatch(r"4:59:\d\d", label)
        assert tooltip == f"Wakelantern: On, {label} left"
        assert app.wl("on", "forever").returncode == 0
        wait_until(lambda: shown() == ("\u221e", "Wakelantern: On, no time limit"),
                   message="no time limit")
        assert app.wl("off").returncode == 0
        wait_until(lambda: shown() == ("", "Wakelantern: Off"), message="off")

        wrappers = [Wrapper(d), Wrapper(d)]
        wait_until(lambda: len(app.status()["commands"]) == 2, message="two wrapped commands")
        label, tooltip = wait_until(lambda: (s := shown())[1].endswith("2 commands run") and s,
                                    message="two commands in the tooltip")
        assert re.fullmatch(r"\u25b6 \d+:\d\d", label)
        assert tooltip == "Wakelantern: Awake while 2 commands run"
        assert app.host.image() == "on"
        for w in wrappers:
            w.finish()
        wait_until(lambda: shown() == ("", "Wakelantern: Off"), message="off again")
        assert app.host.image() == "off"
        app.stop()


def test_without_any_tray_the_application_runs_on():
    # No panel: neither a StatusNotifier watcher nor an XEmbed tray.
    with Desktop(logind=True, notifications=True, x=True) as d:
        app = App(d, item=False)
        assert app.wl("status").stdout == "Off\n"
        wrapper = Wrapper(d)
        wait_until(lambda: app.status()["commands"], message="the wrapped command")
        # The hot key asks to confirm in the popover while a command runs.
        d.run(["xdotool", "key", "ctrl+alt+c"], check=True)

        def popover_shown():
            tree = d.run(["xwininfo", "-root", "-tree"], check=True).stdout
            ids = re.findall(r'^\s+(0x[0-9a-f]+) "Wakelantern": \(.*\)  300x', tree, re.M)
            return ids and "IsViewable" in d.run(["xwininfo", "-id", ids[0]], check=True).stdout
        wait_until(popover_shown, message="the popover on the hot key")
        assert app.status()["active"] is True
        assert app.wl("off").stdout == "Off\n"
        wrapper.wait_for('turned off in the app; "sh" keeps running')
        wrapper.finish()
        err = app.stop()
        tray = [l for l in err.splitlines() if "::tray" in l]
        assert len(tray) == 1 and "No StatusNotifier watcher" in tray[0], err
        assert "CRITICAL" not in err


def test_menu_clicks():
    with desktop() as d:
        app = App(d)
        app.host.activate("2 Hours")
        wait_until(lambda: app.status()["totalSeconds"] == 7200, message="a two-hour session")
        assert json.loads(replaced_text(app.support / "settings.json"))["defaultSeconds"] == 7200

        app.host.activate("Contact Support\u2026")
        got = wait_until(lambda: notified(d, "Contact Support"), message="no mail handler")
        assert got[0]["body"].startswith(f"Write to {SUPPORT} (")
        seen = d.default_handler("mailto")
        app.host.activate("Contact Support\u2026")
        wait_until(lambda: seen.exists() and seen.read_text(), message="the mail handler")
        assert seen.read_text() == f"mailto:{SUPPORT}?subject=Wakelantern%200.3.0"

        wrapper = Wrapper(d)
        wait_until(lambda: app.status()["commands"], message="the wrapper")
        app.host.activate("Quit Wakelantern")
        ended_everything(app, wrapper)


def test_sigterm_ends_like_a_quit():
    with desktop() as d:
        app = App(d)
        assert app.wl("on", "forever").returncode == 0
        wrapper = Wrapper(d)
        wait_until(lambda: app.status()["commands"], message="the wrapper")
        app.proc.send_signal(signal.SIGTERM)
        ended_everything(app, wrapper)


def test_start_up_variants():
    with desktop() as d:
        app = App(d, settings={"hotkey": "Ctrl+Bogus+K"})
        assert app.wl("on", "5m").returncode == 0
        err = app.stop()
        warnings = [l for l in err.splitlines() if " WARN " in l]
        assert len(warnings) == 1, err
        assert warnings[0].endswith("Unsupported shortcut: Ctrl+Bogus+K")

    with desktop() as d:
        app = App(d, settings={"activateAtLaunch": True, "defaultSeconds": None})
        wait_until(lambda: app.label() == "\u221e", message="the no-limit title")
        s = app.status()
        assert (s["session"], s["forever"]) == (True, True)
        assert len(app.locks()) == 2
        app.stop()


def test_concurrent_hot_key_changes_clicks_and_the_monitor():
    with desktop() as d:
        app = App(d)
        assert app.wl("on", "1h").returncode == 0
        failures = []

        def set_hotkeys():
            for i in range(15):
                r = app.wl("set", "hotkey", "Ctrl+Alt+K" if i % 2 else "Ctrl+Alt+C")
                if r.returncode != 0:
                    failures.append(r.stderr)

        def click():
            for label in ["1 Hour", "15 Minutes", "Add 15 Minutes", "Keep Awake \u221e"] * 4:
                try:
                    app.host.activate(label)
                except AssertionError:
                    pass  # the menu was being rebuilt; the next click goes on

        threads = [threading.Thread(target=set_hotkeys), threading.Thread(target=click)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=240)
        assert not any(t.is_alive() for t in threads), "deadlock: the workers never finished"
        assert failures == []
        assert app.wl("status").returncode == 0, "the app still answers"
        app.stop()


def test_screenshots_of_the_panel():
    out = build_dir() / "desktop-screenshots"
    out.mkdir(exist_ok=True)
    with desktop() as d:
        app = App(d)
        assert app.wl("on", "1h").returncode == 0
        wait_until(lambda: app.host.image() == "on", message="on image")
        d.settled_screenshot(out / "panel-on.png")
        icon = PanelIcon(d, app.host)
        icon.open_menu()
        d.settled_screenshot(out / "panel-menu.png")
        icon.close_menu()
        app.stop()
    assert (out / "panel-menu.png").stat().st_size > 0
