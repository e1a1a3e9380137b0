"""Keep-awake handles against the real login manager and screen saver.

Each test drives `awake_probe` (one command a line: "new <display> <reason>",
"drop <id>", "drop-elsewhere <id>", "spawn") in a private desktop and looks at
what the services themselves report: `systemd-inhibit --list`, xscreensaver's
log and the session bus seen through dbus-monitor.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

from harness import Desktop, LineProbe, binary, descriptors, started_descriptors, wait_until

UNAVAILABLE = "systemd-logind is not available. Wakelantern needs systemd on Linux."
APP_ID = "app.marrowby.wakelantern"


class Probe(LineProbe):
    """One awake_probe process; `ask` sends a command and returns its answer."""

    def __init__(self, d: Desktop, name: str = "probe", env=None, unset=(), program=None):
        super().__init__(d, program or "awake_probe", name=name, env=env, unset=unset)

    def new(self, display: bool, reason: str) -> int:
        answer = self.ask(f"new {int(display)} {reason}")
        assert answer.startswith("ok "), f"{answer}\n{self.stderr()}"
        return int(answer.split()[1])

    def drop(self, handle: int, elsewhere: bool = False) -> None:
        verb = "drop-elsewhere" if elsewhere else "drop"
        assert self.ask(f"{verb} {handle}") == f"dropped {handle}"

    def threads(self) -> list[tuple[int, str, int]]:
        """(id, name, mask of blocked signals) of each thread."""
        threads = []
        for task in Path(f"/proc/{self.pid}/task").iterdir():
            try:
                name = (task / "comm").read_text().strip()
                status = (task / "status").read_text()
            except (FileNotFoundError, ProcessLookupError):
                continue  # the thread ended while we looked
            blocked = int(re.search(r"^SigBlk:\s*([0-9a-f]+)", status, re.M).group(1), 16)
            threads.append((int(task.name), name, blocked))
        return threads

    def thread_names(self) -> list[str]:
        return [name for _, name, _ in self.threads()]


def ours(d: Desktop) -> list:
    return [i for i in d.inhibitors() if i.who == "Wakelantern"]


def no_lock_left(d: Desktop) -> None:
    wait_until(lambda: not ours(d), message="no Wakelantern lock in systemd-inhibit --list")


def assert_holds(d: Desktop, probe: Probe, reason: str) -> None:
    locks = ours(d)
    assert sorted(i.what for i in locks) == ["idle", "sleep"], locks
    for lock in locks:
        assert (lock.why, lock.mode, lock.pid) == (reason, "block", probe.pid), lock


def hold_and_release(d: Desktop, probe: Probe, reason: str) -> None:
    """One handle without the display flag: both locks while it lives, none after."""
    handle = probe.new(False, reason)
    # Taken before the creation returned: no waiting here.
    assert_holds(d, probe, reason)
    probe.drop(handle)
    no_lock_left(d)


class Monitor:
    """dbus-monitor on the session bus, keeping the screen saver's method calls."""

    def __init__(self, d: Desktop):
        self.path = d.logs / "session-monitor.log"
        self._out = open(self.path, "wb")
        self.proc = d.spawn(["dbus-monitor", "--session",
                             "type='method_call',interface='org.freedesktop.ScreenSaver'"],
                            stdout=self._out, stderr=subprocess.STDOUT)
        # The monitor is ready once the bus has sent it NameLost for its own name.
        wait_until(lambda: "NameLost" in self.text() or "member=" in self.text(),
                   message="dbus-monitor attached to the session bus")

    def text(self) -> str:
        self._out.flush()
        return self.path.read_text(errors="replace")

    def calls(self) -> list[tuple[str, list[str]]]:
        """(member, [argument lines]) of every ScreenSaver call seen so far."""
        calls = []
        for block in re.split(r"\n(?=method call )", self.text()):
            m = re.match(r"method call .*? member=(\w+)", block)
            if m and "interface=org.freedesktop.ScreenSaver" in block:
                args = [l.strip() for l in block.splitlines()[1:] if l.strip()]
                calls.append((m.group(1), args))
        return calls


def screensaver_events(d: Desktop) -> list[tuple[str, str]]:
    """(verb, cookie) for each inhibitor of ours that xscreensaver logged."""
    events = []
    for line in d.screensaver_log().splitlines():
        m = re.search(r': (inhibited|uninhibited) by "' + re.escape(APP_ID) +
                      r'" .*cookie "([0-9A-F]{8})"', line)
        if m:
            events.append((m.group(1), m.group(2)))
        elif APP_ID in line and "has died" in line:
            events.append(("died", ""))
    return events


def test_idle_and_sleep_locks_need_no_session_bus():
    with Desktop(logind=True) as d:
        probe = Probe(d, unset=["DBUS_SESSION_BUS_ADDRESS", "DISPLAY"])
        hold_and_release(d, probe, "Running make -j8")
        probe.finish()


def test_display_flag_takes_and_gives_back_the_screen_saver_inhibitor():
    with Desktop(screensaver=True) as d:
        monitor = Monitor(d)
        probe = Probe(d)
        hold_and_release(d, probe, "Wakelantern is on")
        assert monitor.calls() == [] and screensaver_events(d) == []

        handle = probe.new(True, "Running bun run dev")
        assert_holds(d, probe, "Running bun run dev")
        [(verb, cookie)] = wait_until(lambda: screensaver_events(d),
                                      message="xscreensaver logging our inhibitor")
        assert verb == "inhibited"
        assert f'with "Running bun run dev" cookie "{cookie}"' in d.screensaver_log()
        probe.drop(handle)
        # Given back by an explicit UnInhibit before the connection closed,
        # not noticed later as a dead peer.
        assert wait_until(lambda: screensaver_events(d)[1:],
                          message="xscreensaver logging the release") == [("uninhibited", cookie)]
        no_lock_left(d)
        calls = wait_until(lambda: len(monitor.calls()) == 2 and monitor.calls(),
                           message="both screen-saver calls in dbus-monitor")
        assert calls == [("Inhibit", [f'string "{APP_ID}"', 'string "Running bun run dev"']),
                         ("UnInhibit", [f"uint32 {int(cookie, 16)}"])]
        probe.finish()


def test_the_facility_module_is_found_beside_the_real_executable():
    with Desktop(logind=True) as d:
        linked = d.root / "bin/awake_probe"
        linked.parent.mkdir()
        linked.symlink_to(binary("awake_probe"))
        probe = Probe(d, program=str(linked))
        hold_and_release(d, probe, "through a link")
        probe.finish()

        alone = d.root / "alone/awake_probe"
        alone.parent.mkdir()
        shutil.copy(binary("awake_probe"), alone)
        lost = Probe(d, name="probe-alone", program=str(alone))
        assert lost.ask("new 0 without its module") == f"err {UNAVAILABLE}"
        assert "could not load wakelantern-awake.so" in lost.stderr()
        lost.finish()


def test_no_login_manager_fails_with_the_message():
    # A system bus nobody serves the login manager on, and no system bus at all.
    with Desktop(system_bus=True) as d:
        probe = Probe(d)
        assert probe.ask("new 0 Wakelantern is on") == f"err {UNAVAILABLE}"
        gone = Probe(d, name="probe-no-bus",
                     env={"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={d.root}/missing.sock"})
        assert gone.ask("new 0 Wakelantern is on") == f"err {UNAVAILABLE}"
        for p in (probe, gone):
            # The failed worker was joined; an ended thread stays listed until
            # the kernel has released it.
            wait_until(lambda: "keep-awake" not in p.thread_names(),
                       message="no keep-awake thread left")
            p.finish()


def test_no_login_manager_gives_the_screen_saver_cookie_back():
    with Desktop(screensaver=True) as d, Desktop(system_bus=True) as bare:
        probe = Probe(d, env={"DBUS_SYSTEM_BUS_ADDRESS": bare.env["DBUS_SYSTEM_BUS_ADDRESS"]})
        assert probe.ask("new 1 Wakelantern is on") == f"err {UNAVAILABLE}"
        events = wait_until(lambda: len(screensaver_events(d)) >= 2 and screensaver_events(d),
                            message="xscreensaver logging the inhibitor and its release")
        [(first, cookie), second] = events
        assert (first, second) == ("inhibited", ("uninhibited", cookie))
        assert ours(d) == []
        probe.finish()


@pytest.mark.parametrize("session", ["bus without screen saver", "no session bus"])
def test_display_flag_without_screen_saver_fails_and_takes_no_lock(session):
    with Desktop(logind=True, session_bus=session != "no session bus") as d:
        probe = Probe(d)
        assert probe.ask("new 1 Wakelantern is on") == f"err {UNAVAILABLE}"
        assert ours(d) == []
        # Nothing was left half-taken: the next handle holds normally.
        hold_and_release(d, probe, "after the failure")
        probe.finish()


def test_two_handles_hold_independently_each_on_its_named_worker():
    with Desktop(logind=True) as d:
        probe = Probe(d)
        first = probe.new(False, "first")
        second = probe.new(False, "second")
        assert sorted((i.why, i.what) for i in ours(d)) == [
            ("first", "idle"), ("first", "sleep"), ("second", "idle"), ("second", "sleep")]
        assert probe.thread_names().count("keep-awake") == 2
        # Signals go to the threads that wait for them (the wrapper's
        # forwarder), never to a worker or to the bus threads it started.
        terminal = sum(1 << (s - 1) for s in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT,
                                              signal.SIGTERM))
        threads = probe.threads()
        assert [blocked & terminal for tid, _, blocked in threads if tid == probe.pid] == [0]
        started = [(name, blocked) for _, name, blocked in threads if name != "awake_probe"]
        assert {"keep-awake", "gdbus"} <= {name for name, _ in started}
        for name, blocked in started:
            assert blocked & terminal == terminal, name

        probe.drop(first)
        # The drop joined the worker before it returned, but a thread that
        # has ended stays listed until the kernel has released it.
        wait_until(lambda: probe.thread_names().count("keep-awake") == 1,
                   message="one keep-awake thread left")
        wait_until(lambda: {i.why for i in ours(d)} == {"second"},
                   message="only the second handle's locks")
        assert sorted(i.what for i in ours(d)) == ["idle", "sleep"]

        probe.drop(second, elsewhere=True)
        wait_until(lambda: "keep-awake" not in probe.thread_names(),
                   message="no keep-awake thread left")
        no_lock_left(d)
        probe.finish()


def test_a_killed_holder_leaves_no_lock_and_children_inherit_nothing():
    with Desktop(screensaver=True) as d:
        probe = Probe(d)
        probe.new(True, "Running sleep")
        probe.new(False, "Running sleep too")
        fds = list(descriptors(probe.pid).values())
        assert len([f for f in fds if f.startswith("/run/systemd/inhibit/")]) == 4, fds

        answer = probe.ask("spawn")
        assert answer.startswith("child "), answer
        child = int(answer.split()[1])
        try:
            wait_until(lambda: Path(f"/proc/{child}/exe").resolve().name == "sleep",
                       message="the child to run sleep")
            child_fds = started_descriptors(child)
            assert child_fds == {0: "/dev/null", 1: "/dev/null", 2: "/dev/null"}
        finally:
            os.kill(child, signal.SIGKILL)

        assert len(ours(d)) == 4
        probe.proc.kill()
        probe.proc.wait(timeout=30)
        no_lock_left(d)
        wait_until(lambda: [v for v, _ in screensaver_events(d)] == ["inhibited", "died"],
                   message="xscreensaver dropping the dead holder's inhibitor")


def bus_pid(d: Desktop, name: str) -> int:
    out = d.gdbus_call("system", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
    return int(re.search(r"uint32 (\d+)", out).group(1))


def test_a_hung_login_manager_fails_within_seconds_and_leaves_no_lock():
    with Desktop(logind=True) as d:
        logind = bus_pid(d, "org.freedesktop.login1")
        probe = Probe(d)
        os.kill(logind, signal.SIGSTOP)
        try:
            started = time.monotonic()
            assert probe.ask("new 0 Wakelantern is on") == f"err {UNAVAILABLE}"
            # Well before the bus library's own 25-second default.
            assert time.monotonic() - started < 20
        finally:
            os.kill(logind, signal.SIGCONT)
        # The login manager answers the abandoned call late, to a connection
        # that is gone: the lock it made dies with the undelivered reply.
        no_lock_left(d)
        probe.finish()


def test_a_bus_that_never_answers_fails_within_seconds():
    with Desktop() as d:
        path = d.root / "silent.sock"
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            silent.bind(str(path))
            silent.listen(8)
            probe = Probe(d, env={"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={path}"})
            started = time.monotonic()
            assert probe.ask("new 0 Wakelantern is on") == f"err {UNAVAILABLE}"
            assert time.monotonic() - started < 20
            probe.finish()
        finally:
            silent.close()
