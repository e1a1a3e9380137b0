"""An update's restart as a user meets it, with the real login manager: a
wrapped command that the application holds, and the popover's web view open,
when "Update" is clicked. A scratch copy of the program runs in a private
desktop; a loopback HTTPS server serves a signed 0.4.0 (harness.releases)."""

import os
import re
import signal
import subprocess

import pytest

from harness import Desktop, binary, wait_until
from harness.real_page import RealPage
from harness.releases import FILES, ReleaseServer, built, make_kit, scratch_copy


@pytest.fixture(scope="module")
def kit(tmp_path_factory):
    return make_kit(tmp_path_factory.mktemp("kit"))


def children(pid: int) -> set[int]:
    """The processes whose parent is `pid`."""
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found.add(int(entry))
    return found


def logind_lines(d: Desktop, pid: int, event: str) -> list[str]:
    """systemd-logind's own log lines for the inhibitors of `pid`."""
    return [l for l in d.log_text("logind").splitlines()
            if re.search(rf"^Inhibitor .* pid={pid} .*\b{event}\.$", l)]


def test_a_held_command_keeps_its_lock_and_the_old_web_view_is_reaped(kit):
    with Desktop(logind=True, notifications=True, panel=True) as d:
        server = ReleaseServer(kit["ca"])
        program = scratch_copy(d.root / "app")
        server.publish(kit)
        try:
            with RealPage(d, settings={"signup": "skipped"}, env=server.updater_env(kit),
                          program=str(program)) as page:
                app = page.app
                page.open()
                page.wait_text("Wakelantern 0.4.0 is available")
                web_view = children(app.proc.pid)
                assert web_view, "the web view's processes"

                err_path = d.root / "wrapper.err"
                with open(err_path, "w") as err:
                    wrapper = d.spawn([binary(), "sleep", "600"], stderr=err,
                                      stdout=subprocess.DEVNULL)
                wait_until(lambda: [c["pid"] for c in app.status()["commands"]] == [wrapper.pid],
                           message="the wrapper held by the app")
                wait_until(lambda: logind_lines(d, wrapper.pid, "started"),
                           message="the wrapper's own lock")

                token = app.token()
                page.click("button", "Update")
                app.wait_restarted(token)
                assert {name: (program.parent / name).read_bytes() for name in FILES} == built()
                # The restarted program knows nothing of the command, whose
                # wrapper still holds its lock.
                assert app.status()["commands"] == []
                assert [i for i in d.inhibitors() if i.pid == wrapper.pid]

                # Up to here the lock never went: logind logs every stop.
                assert logind_lines(d, wrapper.pid, "stopped") == []
                wrapper.send_signal(signal.SIGTERM)
                assert wrapper.wait(timeout=60) == 128 + signal.SIGTERM
                assert "turned off in the app" not in err_path.read_text()
                wait_until(lambda: logind_lines(d, wrapper.pid, "stopped"),
                           message="the wrapper's lock to go with it")

                # The old program's web view ended with it, and the new
                # program took their exit statuses: no zombies are left.
                wait_until(lambda: not (web_view & children(app.proc.pid)), timeout=60,
                           message="the old web view's processes to be gone")

                app.stop()
        finally:
            server.close()
