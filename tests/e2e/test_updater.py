"""The self-updater end to end, on this machine alone: a scratch copy of the
four built files runs as the application in a private desktop (dunst,
xfce4-panel); a loopback HTTPS server with a certificate authority made by
openssl serves the manifest and the package; Debian's minisign signs the
releases. The program is pointed at them through its test-build seams."""

import json
import os
import signal
import subprocess
from contextlib import nullcontext
from pathlib import Path

import pytest
from gi.repository import GLib

from harness import Desktop, binary, socket_answers, wait_until
from harness.releases import (FILES, PACKAGE, MANIFEST, ReleaseServer, built, make_kit, old,
                              run, scratch_copy)
from harness.tray_host import Host, icon_box

SENTENCE = "Could not install the update. Check your connection and try again."
TITLE = "Wakelantern 0.4.0 is available"
BODY = "Open Wakelantern from the menu bar to update."


@pytest.fixture(scope="module")
def kit(tmp_path_factory):
    """What every test shares: two authorities, two keys, and the package of
    the build's own four files."""
    return make_kit(tmp_path_factory.mktemp("kit"))


class Scenario:
    """A release on the servers, and the scratch program pointed at them."""

    def __init__(self, d: Desktop, kit, *, install_updates: bool, interval: int = 3600):
        self.d, self.kit = d, kit
        self.server = ReleaseServer(kit["ca"])
        self.other = ReleaseServer(kit["other_ca"])
        self.app_dir = d.root / "app"
        scratch_copy(self.app_dir)
        self.support = d.config / "app.marrowby.wakelantern"
        self.support.mkdir(mode=0o700, parents=True)
        (self.support / "settings.json").write_text(
            json.dumps({"installUpdates": install_updates}))
        self.env = self.server.updater_env(kit, interval)
        self.proc = None

    def publish(self, *, on_other_ca=False, **kw):
        self.server.publish(self.kit, host=self.other if on_other_ca else None, **kw)

    def start(self):
        self.proc = self.d.spawn([str(self.app_dir / "wakelantern")], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_until(lambda: self.answers() or self.proc.poll() is not None,
                   message="the app's control socket")
        assert self.proc.poll() is None, self.proc.communicate()
        self.host = Host(self.d).find_item()

    def answers(self):
        return socket_answers(self.support / "ctl.sock")

    def status(self):
        r = self.d.run([binary(), "status", "--json"], timeout=60)
        assert r.returncode == 0, r.stderr
        return json.loads(r.stdout)["status"]

    def status_once_served(self):
        """The status, or None while the program has bound its socket but
        does not serve it yet (a slow start-up under a sanitizer)."""
        r = self.d.run([binary(), "status", "--json"], timeout=60)
        return json.loads(r.stdout)["status"] if r.returncode == 0 else None

    def update(self):
        return self.status()["update"]

    def token(self):
        return (self.support / "ctl.token").read_text()

    def files(self):
        return {name: (self.app_dir / name).read_bytes() for name in FILES}

    def sockets(self):
        """The sockets the program holds, by inode."""
        out = set()
        for fd in os.listdir(f"/proc/{self.proc.pid}/fd"):
            try:
                target = os.readlink(f"/proc/{self.proc.pid}/fd/{fd}")
            except FileNotFoundError:
                continue
            if target.startswith("socket:"):
                out.add(target)
        return out

    def running_inode(self):
        return os.stat(f"/proc/{self.proc.pid}/exe").st_ino

    def stop(self) -> str:
        """SIGTERM; the app's standard error."""
        self.proc.send_signal(signal.SIGTERM)
        _, err = self.proc.communicate(timeout=60)
        assert self.proc.returncode == 0, err
        return err.decode(errors="replace")

    def close(self):
        self.server.close()
        self.other.close()


def desktop():
    return Desktop(notifications=True, panel=True)


def announcements(d):
    return [n for n in d.notifications() if n["summary"] == TITLE]


def restarted(s: Scenario, token_before: str, sockets_before: set, item_owner: str):
    """The same process, now running the installed executable, answers with
    a fresh token, and holds none of the old program's connections. Its tray
    item took the same bus name again (the same process id): the panel lists
    it and draws it once."""
    wait_until(lambda: (s.support / "ctl.token").exists() and s.token() != token_before
               and s.answers(), timeout=120, message="the restarted program")
    status = wait_until(s.status_once_served, timeout=120, message="its answer")
    assert s.proc.poll() is None
    assert s.running_inode() == (s.app_dir / "wakelantern").stat().st_ino
    assert status["active"] is False
    assert s.sockets() & sockets_before == set()

    def new_owner():
        try:
            return s.host.owner() != item_owner
        except GLib.Error:
            return False  # between the two programs
    wait_until(new_owner, timeout=120, message="the restarted program's tray item")
    assert s.d.panel_running(), "the panel survived the item's restart"
    host = Host(s.d).find_item()
    assert host.name == s.host.name
    # Both icons would stand side by side: the box of what the panel draws
    # holds one (off, nothing beside it).
    box = wait_until(lambda: icon_box(s.d, s.d.root / "panel.png"), message="the icon")
    assert box[2] <= 24, box


def test_announced_once_then_downloaded_installed_and_restarted(kit):
    with desktop() as d:
        s = Scenario(d, kit, install_updates=False, interval=1)
        try:
            s.publish()
            s.start()
            # The check runs every second here: wait for two more after the
            # first, then there is still one announcement.
            wait_until(lambda: s.server.counts.get(MANIFEST, 0) >= 3,
                       timeout=120, message="three checks")
            wait_until(lambda: announcements(d), message="the announcement")
            got = announcements(d)
            assert [(n["summary"], n["body"]) for n in got] == [(TITLE, BODY)]
            assert (s.support / "updates.json").read_text() == \
                '{"notified":"0.4.0","dismissed":null}'
            assert s.update() == {"version": "0.4.0", "notes": "Faster start-up.",
                                  "dismissed": False, "ready": False, "installing": False,
                                  "progress": None, "error": None}
            assert PACKAGE not in s.server.counts
            wait_until(lambda: ("Update to 0.4.0…", True) in s.host.menu(),
                       message="the update item")

            token, sockets, owner = s.token(), s.sockets(), s.host.owner()
            s.host.activate("Update to 0.4.0…")
            restarted(s, token, sockets, owner)
            assert s.files() == built()
            assert s.server.counts[PACKAGE] == 1
            # The restarted program read updates.json: no second announcement.
            wait_until(lambda: s.update() is not None, message="the restarted program's check")
            assert len(announcements(d)) == 1
            s.stop()
        finally:
            s.close()


def test_downloaded_in_the_background_and_installed_from_the_tray(kit):
    with desktop() as d:
        s = Scenario(d, kit, install_updates=True)
        try:
            s.publish()
            s.start()
            wait_until(lambda: (s.update() or {}).get("ready"), timeout=120,
                       message="the package downloaded")
            assert s.update() == {"version": "0.4.0", "notes": "Faster start-up.",
                                  "dismissed": False, "ready": True, "installing": False,
                                  "progress": None, "error": None}
            assert s.server.counts[PACKAGE] == 1
            assert announcements(d) == []
            assert not (s.support / "updates.json").exists()
            wait_until(lambda: ("Restart to Update (0.4.0)", True) in s.host.menu(),
                       message="the update item")

            token, sockets, owner = s.token(), s.sockets(), s.host.owner()
            s.host.activate("Restart to Update (0.4.0)")
            restarted(s, token, sockets, owner)
            assert s.files() == built()
            s.stop()
        finally:
            s.close()


class Unwritable:
    """The program's folder, closed to changes for as long as the test runs;
    as root through the immutable attribute, which root obeys as well."""

    def __init__(self, folder: Path):
        self.folder = folder

    def __enter__(self):
        if os.geteuid() == 0:
            run("chattr", "+i", str(self.folder))
        else:
            self.folder.chmod(0o555)
        return self

    def __exit__(self, *exc):
        if os.geteuid() == 0:
            run("chattr", "-i", str(self.folder))
        else:
            self.folder.chmod(0o755)


FAILURES = {
    # name: (how the release is published, what the log says)
    "another CA": (dict(on_other_ca=True), "certificate"),
    "a tampered package": ("tampered", "does not match its signature"),
    "another key": ("other key", "signed with another key"),
    "a truncated body": (dict(mode="cut"), "transfer closed"),
    "a stalled server": (dict(mode="stall"), "too slow"),
    "an unwritable folder": (dict(), "cannot be changed by this user"),
}


@pytest.mark.parametrize("case", list(FAILURES))
def test_a_failed_install_keeps_the_old_program(case, kit):
    how, logged = FAILURES[case]
    with desktop() as d:
        s = Scenario(d, kit, install_updates=False)
        try:
            if how == "tampered":
                served = bytearray(s.kit["package"].read_bytes())
                served[len(served) // 2] ^= 1
                s.publish(served=bytes(served))
            elif how == "other key":
                s.publish(key=s.kit["other_key"])
            else:
                s.publish(**how)
            s.start()
            wait_until(lambda: ("Update to 0.4.0…", True) in s.host.menu(), timeout=120,
                       message="the update item")
            token, inode = s.token(), s.running_inode()

            with Unwritable(s.app_dir) if case == "an unwritable folder" else nullcontext():
                s.host.activate("Update to 0.4.0…")
                wait_until(lambda: (s.update() or {}).get("error") == SENTENCE, timeout=120,
                           message="the failure")
                assert s.update() == {"version": "0.4.0", "notes": "Faster start-up.",
                                      "dismissed": False, "ready": False, "installing": False,
                                      "progress": None, "error": SENTENCE}
                assert ("Update to 0.4.0…", True) in s.host.menu()
                assert s.files() == old()
                assert s.token() == token and s.running_inode() == inode, "no restart"
                assert sorted(os.listdir(s.app_dir)) == sorted(FILES), "nothing left beside"
            err = s.stop()
            assert "Update failed: " in err and logged in err, err
        finally:
            s.close()
