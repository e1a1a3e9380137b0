"""The self-updater end to end, on this machine alone: a scratch copy of the
four built files runs as the application in a private desktop (dunst,
xfce4-panel); a loopback HTTPS server with a certificate authority made by
openssl serves the manifest and the package; Debian's minisign signs the
releases. The program is pointed at them through its test-build seams."""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
from contextlib import nullcontext
from pathlib import Path

import pytest
from gi.repository import GLib

from harness import (Desktop, binary, build_dir, replaced_text, socket_answers, text_of,
                     wait_until)
from harness.releases import (FILES, LOCK, PACKAGE, MANIFEST, ReleaseServer, built,
                              installed_copy, make_kit, old, run, scratch_copy)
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
    """A release on the servers, and the scratch program pointed at them:
    the build folder's flat layout in `app_dir`, or, `installed`, the layout
    that the project's install step makes under a prefix."""

    def __init__(self, d: Desktop, kit, *, install_updates: bool, interval: int = 3600,
                 installed: bool = False):
        self.d, self.kit = d, kit
        self.server = ReleaseServer(kit["ca"])
        self.other = ReleaseServer(kit["other_ca"])
        self.app_dir = d.root / "app"
        if installed:
            self.paths = installed_copy(d.root / "prefix")
        else:
            scratch_copy(self.app_dir)
            self.paths = {name: self.app_dir / name for name in FILES}
        self.executable = self.paths["wakelantern"]
        self.support = d.config / "app.marrowby.wakelantern"
        self.support.mkdir(mode=0o700, parents=True)
        (self.support / "settings.json").write_text(
            json.dumps({"installUpdates": install_updates}))
        self.env = self.server.updater_env(kit, interval)
        self.log_path = d.logs / f"app-{id(self)}.log"
        self.proc = None

    def publish(self, *, on_other_ca=False, **kw):
        self.server.publish(self.kit, host=self.other if on_other_ca else None, **kw)

    def start(self, item=True):
        # A file, not a pipe: a program that puts the old one back hands it
        # on, and outlives the process started here.
        with open(self.log_path, "ab") as log:
            self.proc = self.d.spawn([str(self.executable)], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=log)
        if not item:
            return
        wait_until(lambda: self.answers() or self.proc.poll() is not None,
                   message="the app's control socket")
        assert self.proc.poll() is None, self.log()
        self.host = Host(self.d).find_item()

    def installed_at_exit(self):
        """Publishes the release; the program downloads it, and installs it
        as it exits. The next start is the new files' first."""
        self.publish()
        self.start()
        wait_until(lambda: (self.update() or {}).get("ready"), timeout=120,
                   message="the package downloaded")
        self.stop()

    def offered(self):
        """Publishes the release and starts the program, which offers it."""
        self.publish()
        self.start()
        wait_until(lambda: ("Update to 0.4.0…", True) in self.host.menu(), timeout=120,
                   message="the update item")

    def log(self) -> str:
        return self.log_path.read_text(errors="replace")

    def answers(self):
        return socket_answers(self.support / "ctl.sock")

    def status(self):
        r = self.d.run([binary(), "status", "--json"], timeout=60)
        assert r.returncode == 0, r.stderr
        return json.loads(r.stdout)["status"]

    def status_once_served(self):
        """The status, or None while the program has bound its socket but
        does not serve it yet (a slow start-up under a sanitizer), or while
        none runs."""
        r = self.d.run([binary(), "status", "--json"], timeout=60)
        # Nothing running answers too ({"running":false}).
        return json.loads(r.stdout).get("status") if r.returncode == 0 else None

    def update(self):
        return self.status()["update"]

    def token(self):
        return replaced_text(self.support / "ctl.token")

    def files(self):
        return {name: path.read_bytes() for name, path in self.paths.items()}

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
        assert self.proc.wait(timeout=60) == 0, self.log()
        return self.log()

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
    wait_until(lambda: text_of(s.support / "ctl.token") not in (None, token_before)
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
    # comes to hold one (off, nothing beside it). The panel may still draw the
    # old item's icon for a moment after the new one registered.
    boxes = []

    def one_icon():
        boxes.append(icon_box(s.d, s.d.root / "panel.png"))
        return boxes[-1] and boxes[-1][2] <= 24
    try:
        wait_until(one_icon, message="one icon in the panel")
    except AssertionError as e:
        raise AssertionError(f"{e}; last boxes drawn: {boxes[-3:]}") from None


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
            assert replaced_text(s.support / "updates.json") == \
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
    # name: (how the release is published, what the log says, the sentence
    # shown, with the program's folder in the place of {app})
    "another CA": (dict(on_other_ca=True), "certificate", SENTENCE),
    "a tampered package": ("tampered", "does not match its signature", SENTENCE),
    "a truncated body": (dict(mode="cut"), "transfer closed", SENTENCE),
    "a stalled server": (dict(mode="stall"), "too slow", SENTENCE),
    # Found out before anything is downloaded, and said.
    "an unwritable folder": (dict(), "cannot be changed by this user",
                             "Could not install the update. The folder {app} is not writable."),
}


@pytest.mark.parametrize("case", list(FAILURES))
def test_a_failed_install_keeps_the_old_program(case, kit):
    how, logged, sentence = FAILURES[case]
    with desktop() as d:
        s = Scenario(d, kit, install_updates=False)
        sentence = sentence.format(app=s.app_dir)
        try:
            if how == "tampered":
                served = bytearray(s.kit["package"].read_bytes())
                served[len(served) // 2] ^= 1
                s.publish(served=bytes(served))
            else:
                s.publish(**how)
            s.start()
            wait_until(lambda: ("Update to 0.4.0…", True) in s.host.menu(), timeout=120,
                       message="the update item")
            token, inode = s.token(), s.running_inode()

            with Unwritable(s.app_dir) if case == "an unwritable folder" else nullcontext():
                s.host.activate("Update to 0.4.0…")
                wait_until(lambda: (s.update() or {}).get("error") == sentence, timeout=120,
                           message="the failure")
                assert s.update() == {"version": "0.4.0", "notes": "Faster start-up.",
                                      "dismissed": False, "ready": False, "installing": False,
                                      "progress": None, "error": sentence}
                # The tray hears of it through the next status push.
                wait_until(lambda: ("Update to 0.4.0…", True) in s.host.menu(),
                           message="the update item again")
                assert s.files() == old()
                assert s.token() == token and s.running_inode() == inode, "no restart"
                assert sorted(os.listdir(s.app_dir)) == sorted(FILES), "nothing left beside"
            if sentence != SENTENCE:
                assert PACKAGE not in s.server.counts, "nothing downloaded"
            err = s.stop()
            assert "Update failed: " in err and logged in err, err
        finally:
            s.close()


def test_a_release_signed_with_another_key_is_refused_before_its_download(kit):
    with desktop() as d:
        s = Scenario(d, kit, install_updates=True, interval=1)
        try:
            s.publish(key=s.kit["other_key"])
            s.start()
            # Checked again and again, every second here: refused each time.
            wait_until(lambda: s.server.counts.get(MANIFEST, 0) >= 3, timeout=120,
                       message="three checks")
            assert s.update() is None
            assert PACKAGE not in s.server.counts
            assert announcements(d) == []
            err = s.stop()
            assert "Update check failed: release 0.4.0 was signed with another key" in err, err
        finally:
            s.close()


# The build identity's note, as every file of the program carries it
# (common/build_id.h): its header and owner, then 32 bytes of identity.
BUILD_NOTE = struct.pack("<III", 12, 32, 0x31424C57) + b"wakelantern\0"


def of_another_build(data: bytes) -> bytes:
    at = data.index(BUILD_NOTE) + len(BUILD_NOTE)
    return data[:at] + bytes(b ^ 0xFF for b in data[at:at + 32]) + data[at + 32:]


def of_an_older_build(data: bytes) -> bytes:
    """The file as another build of the program would have it: its build
    identity changed wherever it carries it (its note, and the executable's
    own idea of its build)."""
    at = data.index(BUILD_NOTE) + len(BUILD_NOTE)
    build = data[at:at + 32]
    return data.replace(build, bytes(b ^ 0xFF for b in build))


def gone_pid() -> int:
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


@pytest.mark.parametrize("kept", [True, False], ids=["old copy kept", "no old copy"])
def test_a_module_of_another_build_is_put_back_or_the_start_refused(kit, kept):
    with desktop() as d:
        s = Scenario(d, kit, install_updates=False)
        try:
            module = s.app_dir / "wakelantern-desktop.so"
            own = module.read_bytes()
            if kept:
                (s.app_dir / ".wakelantern-desktop.so.old-1-0").write_bytes(own)
            module.write_bytes(of_another_build(own))
            staged = s.app_dir / f".wakelantern.new-{gone_pid()}-AbCd12"
            staged.write_bytes(b"half written")
            if kept:
                s.start()
                assert s.files() == old()
                # Once it answers, what the install left goes.
                wait_until(lambda: not staged.exists(), message="the leftovers to go")
                assert sorted(os.listdir(s.app_dir)) == sorted((*FILES, LOCK))
                assert "put back" in s.stop()
            else:
                r = d.run([str(s.app_dir / "wakelantern")], timeout=60)
                assert r.returncode == 1
                assert r.stderr == (f"wakelantern: The file {module} is from another version of "
                                    "Wakelantern, so an update did not finish; install "
                                    "Wakelantern again.\n")
                assert staged.exists(), "a mixed set removes nothing"
        finally:
            s.close()


def package_of(tmp_path: Path, name: str, change) -> Path:
    """A package of the build's files, changed by `change(folder)`."""
    folder = tmp_path / name
    folder.mkdir()
    for file in FILES:
        shutil.copy(build_dir() / file, folder / file)
    change(folder)
    package = tmp_path / f"{name}.tar"
    run("tar", "--format=ustar", "-C", str(folder), "-cf", str(package), *FILES)
    return package


def not_a_program(folder: Path):
    (folder / "wakelantern").write_bytes(b"not a program\n")


def two_builds(folder: Path):
    module = folder / "wakelantern-awake.so"
    module.write_bytes(of_another_build(module.read_bytes()))


def stub_executable(folder: Path):
    """An executable of this build that answers --version but cannot start
    the application."""
    shutil.copy(build_dir() / "release_stub", folder / "wakelantern")


def unloadable_desktop_module(folder: Path):
    """The desktop module, its note intact, made for no machine: the loader
    refuses it."""
    module = folder / "wakelantern-desktop.so"
    data = bytearray(module.read_bytes())
    data[18:20] = struct.pack("<H", 0)  # e_machine: EM_NONE
    module.write_bytes(bytes(data))


def programs_of(executable: Path) -> list[int]:
    """The processes running `executable`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == str(executable):
                    found.append(int(entry))
            except OSError:
                pass
    return found


def programs_in(folder: Path) -> list[int]:
    """The processes running an executable of `folder` under any of its
    names: an old program, or a guard forked from it, runs a file that now
    bears an old copy's name."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe").startswith(f"{folder}/"):
                    found.append(int(entry))
            except OSError:
                pass
    return found


def process_state(pid: int) -> str:
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    return stat[stat.rindex(")") + 2]


def quit_old_program(s: Scenario):
    """Ends the program that came back, which no test process started."""
    r = s.d.run([binary(), "quit"], timeout=60)
    assert r.returncode == 0, r.stderr
    wait_until(lambda: not programs_of(s.executable), timeout=60,
               message="the old program to end")


REFUSED = {
    # name: (how the package is made, what the log says)
    "an executable that is not a program": (not_a_program,
                                            "the new wakelantern carries no build identity"),
    "modules of two builds": (two_builds, "the new wakelantern-desktop.so and "
                              "wakelantern-awake.so come from different builds"),
}


@pytest.mark.parametrize("case", list(REFUSED))
def test_a_package_that_cannot_make_one_program_is_refused_before_any_rename(kit, tmp_path, case):
    change, logged = REFUSED[case]
    with desktop() as d:
        s = Scenario(d, dict(kit, package=package_of(tmp_path, "refused", change)),
                     install_updates=False)
        try:
            s.offered()
            token, inode = s.token(), s.running_inode()
            s.host.activate("Update to 0.4.0…")
            wait_until(lambda: (s.update() or {}).get("error") == SENTENCE, timeout=120,
                       message="the failure")
            assert s.files() == old()
            assert s.token() == token and s.running_inode() == inode, "no restart"
            assert sorted(n for n in os.listdir(s.app_dir) if n != LOCK) == sorted(FILES), \
                "nothing left beside"
            assert f"Update failed: {logged}" in s.stop()
        finally:
            s.close()


FAILED_STARTS = {
    # name: (how the package is made, the environment, how the new program ends)
    "its executable cannot start the application": (stub_executable, {}, 1),
    "its desktop module does not load": (unloadable_desktop_module, {}, 1),
    # Stopped by the guard once the time it was given is up.
    "its executable hangs": (stub_executable, {"WL_TEST_STUB": "hang",
                                               "WL_TEST_UPDATE_START_SECONDS": "15"},
                             -signal.SIGTERM),
}


@pytest.mark.parametrize("case", list(FAILED_STARTS))
def test_a_new_program_that_cannot_start_gives_way_to_the_old_one(kit, tmp_path, case):
    change, env, ended = FAILED_STARTS[case]
    with desktop() as d:
        s = Scenario(d, dict(kit, package=package_of(tmp_path, "broken", change)),
                     install_updates=False)
        s.env.update(env)
        try:
            s.offered()
            token = s.token()
            s.host.activate("Update to 0.4.0…")
            # The new program, in this process's place, never answers.
            assert s.proc.wait(timeout=180) == ended, s.log()
            wait_until(lambda: text_of(s.support / "ctl.token") not in (None, token)
                       and s.status_once_served(), timeout=120, message="the old program again")
            assert s.files() == old()
            assert sorted(n for n in os.listdir(s.app_dir) if n != LOCK) == sorted(FILES)
            assert replaced_text(s.support / "failed-update.json") == '{"version":"0.4.0"}'
            assert (s.support / "updates.json").exists(), "kept as it was"
            why = "did not answer within 15 s" if env else "ended before it answered"
            assert f"Update failed: Wakelantern 0.4.0 {why}; the old program is back" in s.log()
            # Found again, and offered as before: it may still be installed by hand.
            wait_until(lambda: ("Update to 0.4.0…", True) in Host(d).find_item().menu(),
                       timeout=120, message="the update offered again")
            quit_old_program(s)
        finally:
            s.close()


def first_start_gives_way(s: Scenario):
    """The next start, of a release whose desktop module does not load, is
    watched: the old program comes back in its place, and the version is
    recorded."""
    s.start(item=False)
    assert s.proc.wait(timeout=120) == 1, s.log()
    assert "could not load the desktop module" in s.log()
    wait_until(s.status_once_served, timeout=120, message="the old program")
    assert s.files() == old()
    assert replaced_text(s.support / "failed-update.json") == '{"version":"0.4.0"}'
    assert not (s.support / "first-start.json").exists()
    assert "Update failed: Wakelantern 0.4.0 ended before it answered; " \
        "the old program is back" in s.log()


# Where the program runs from: the build folder's layout, or the one that
# `cmake --install` makes, whose executable finds its modules in
# bin/../lib/wakelantern.
LAYOUTS = pytest.mark.parametrize("installed", [False, True], ids=["flat", "installed"])


@LAYOUTS
def test_a_program_installed_at_exit_that_cannot_start_gives_way_to_the_old_one(kit, tmp_path,
                                                                                 installed):
    package = package_of(tmp_path, "broken", unloadable_desktop_module)
    with desktop() as d:
        s = Scenario(d, dict(kit, package=package), install_updates=True, installed=installed)
        try:
            s.installed_at_exit()
            assert s.files() != old()
            assert json.loads(replaced_text(s.support / "first-start.json"))["version"] == "0.4.0"

            first_start_gives_way(s)

            # Downloaded again, but not installed again at exit.
            wait_until(lambda: (s.update() or {}).get("ready"), timeout=120,
                       message="the package downloaded again")
            quit_old_program(s)
            assert s.files() == old()
            assert "not installing 0.4.0 at exit: it could not start before" in s.log()
        finally:
            s.close()


# The undo of a first start that failed, step by step, with what the next
# start finds to do once the guard was killed after that step. The old
# program here has no web-view module, which the update adds.
UNDO_STEPS = {
    # step: (what is done by then, what the next start says it did)
    1: ("the failure recorded", ["Update failed: Wakelantern 0.4.0 could not start before; "
                                 "the old program is back"]),
    2: ("the executable put back", ["put back {app}/wakelantern-awake.so from ",
                                    "put back {app}/wakelantern-desktop.so from ",
                                    "removed {app}/wakelantern-webview.so: the update that added "
                                    "it did not finish", "its record is removed"]),
    3: ("the keep-awake module put back", ["put back {app}/wakelantern-desktop.so from ",
                                           "removed {app}/wakelantern-webview.so",
                                           "its record is removed"]),
    4: ("the desktop module put back", ["removed {app}/wakelantern-webview.so",
                                        "its record is removed"]),
    5: ("the added module removed", ["its record is removed"]),
    6: ("the record removed", []),
}


@pytest.mark.parametrize("step", list(UNDO_STEPS), ids=[v[0] for v in UNDO_STEPS.values()])
def test_an_undo_cut_short_after_any_step_is_finished_by_the_next_start(kit, tmp_path, step):
    package = package_of(tmp_path, "broken", unloadable_desktop_module)
    added = "wakelantern-webview.so"
    with desktop() as d:
        s = Scenario(d, dict(kit, package=package), install_updates=True)
        # An older build, of three files: its executable tells its own
        # modules from the update's by their build.
        s.paths.pop(added).unlink()
        older = {name: of_an_older_build(path.read_bytes()) for name, path in s.paths.items()}
        for name, data in older.items():
            s.paths[name].write_bytes(data)
        try:
            s.installed_at_exit()
            assert (s.app_dir / added).exists(), "installed at exit, with the module it adds"

            # The first start fails; its guard dies after `step` steps of
            # the undo, as a kill or a power cut would end it.
            s.env["WL_TEST_GUARD_CUT_AFTER"] = str(step)
            s.start(item=False)
            assert s.proc.wait(timeout=120) == 1, s.log()
            wait_until(lambda: not programs_in(s.app_dir), timeout=120,
                       message="the guard to die")
            assert not s.answers(), "the undo went past the cut"
            cut_log = s.log()

            # Whatever the step, the next start ends with the old program
            # back and answering.
            del s.env["WL_TEST_GUARD_CUT_AFTER"]
            s.start(item=False)
            wait_until(s.status_once_served, timeout=120, message="the old program")
            assert s.files() == older
            assert not (s.app_dir / added).exists()
            assert replaced_text(s.support / "failed-update.json") == '{"version":"0.4.0"}'
            assert not (s.support / "first-start.json").exists()
            # Once it answers, what the install left goes.
            wait_until(lambda: sorted(os.listdir(s.app_dir)) == sorted(
                [*older, LOCK]), timeout=120, message="the old copies to go")
            said = s.log()[len(cut_log):]
            for line in UNDO_STEPS[step][1]:
                assert line.format(app=s.app_dir) in said, said
            quit_old_program(s)
        finally:
            s.close()


HOLDER = Path(__file__).parent.parent / "harness" / "instance_holder.py"


def test_a_restart_that_hands_over_to_another_start_is_no_failure(kit):
    with desktop() as d:
        s = Scenario(d, kit, install_updates=False)
        holder = None
        try:
            s.offered()
            # Another start of the application, queued for the single
            # instance: it has it the moment the old program lets go, before
            # the restarted one asks for it.
            said = d.root / "holder.out"
            with open(said, "w") as out:
                holder = d.spawn([sys.executable, str(HOLDER)], stdout=out)
            wait_until(lambda: "queued" in said.read_text(), message="the other start queued")

            s.host.activate("Update to 0.4.0…")
            # The restarted program hands over to it and ends well...
            assert s.proc.wait(timeout=180) == 0, s.log()
            assert "owner" in said.read_text()
            wait_until(lambda: not programs_in(s.app_dir), timeout=120,
                       message="the update's guard to decide")
            # ...which undoes nothing: its first start is still to come.
            assert s.files() == built()
            assert not (s.support / "failed-update.json").exists()
            assert "Update failed" not in s.log()
            assert json.loads(replaced_text(s.support / "first-start.json"))["version"] == "0.4.0"

            holder.terminate()
            assert holder.wait(timeout=60) == 0
            s.start()
            assert s.running_inode() == (s.app_dir / "wakelantern").stat().st_ino
            assert s.files() == built()
            # Watched, it answered: the record and the old copies go.
            wait_until(lambda: not (s.support / "first-start.json").exists()
                       and sorted(os.listdir(s.app_dir)) == sorted((*FILES, LOCK)),
                       timeout=120, message="the record and the old copies to go")
            assert not (s.support / "failed-update.json").exists()
            s.stop()
        finally:
            if holder and holder.poll() is None:
                holder.terminate()
            s.close()


@LAYOUTS
def test_an_install_killed_once_its_files_are_in_place_is_watched_at_the_next_start(kit, tmp_path,
                                                                                    installed):
    package = package_of(tmp_path, "broken", unloadable_desktop_module)
    with desktop() as d:
        s = Scenario(d, dict(kit, package=package), install_updates=False, installed=installed)
        # The test build stops the installing program once the new files are
        # in place, before it starts anything.
        s.env["WL_TEST_UPDATE_STOP_ONCE_PLACED"] = "1"
        try:
            s.offered()
            s.host.activate("Update to 0.4.0…")
            wait_until(lambda: process_state(s.proc.pid) == "T", timeout=120,
                       message="the install stopped with its files in place")
            assert s.files() != old()
            s.proc.send_signal(signal.SIGKILL)
            assert s.proc.wait(timeout=60) == -signal.SIGKILL

            # No guard was started; the next start is watched all the same.
            first_start_gives_way(s)
            quit_old_program(s)
        finally:
            s.close()


def test_a_start_while_the_old_program_still_serves_is_not_taken_for_the_new_one(kit, tmp_path):
    package = package_of(tmp_path, "stub", stub_executable)
    with desktop() as d:
        s = Scenario(d, dict(kit, package=package), install_updates=False)
        # The test build holds the install once the new files are in place,
        # before the restart: the old program serves its socket meanwhile.
        hold = d.root / "hold"
        os.mkfifo(hold)
        s.env["WL_TEST_UPDATE_HOLD_ONCE_PLACED"] = str(hold)
        launched = None
        try:
            s.offered()
            s.host.activate("Update to 0.4.0…")
            stub = (build_dir() / "release_stub").read_bytes()
            wait_until(lambda: s.executable.read_bytes() == stub, timeout=120,
                       message="the new files in place")

            # A launch now runs the new executable, whose first start is
            # watched; it never answers. Its guard finds the old program on
            # the socket.
            with open(s.log_path, "ab") as log:
                launched = d.spawn([str(s.executable)], env=dict(s.env, WL_TEST_STUB="hang"),
                                   stdout=subprocess.DEVNULL, stderr=log)
            pending = s.support / "first-start.json"
            wait_until(lambda: "serves the control socket; waiting for Wakelantern 0.4.0 to answer"
                       in s.log() or not pending.exists(), timeout=120,
                       message="the launched program's guard to meet the old program")
            assert pending.exists(), "the old program's answer was taken for the new one's"

            # The old program restarts into the new one, which cannot start
            # the application.
            with open(hold, "wb") as release:
                release.write(b"x")
            assert s.proc.wait(timeout=180) == 1, s.log()
            assert s.files() == built() | {"wakelantern": stub}
            # The launched one fails as well: the old program comes back.
            launched.kill()
            launched.wait(timeout=60)
            wait_until(s.status_once_served, timeout=120, message="the old program again")
            assert s.files() == old()
            assert replaced_text(s.support / "failed-update.json") == '{"version":"0.4.0"}'
            assert not pending.exists()
            assert "Update failed: Wakelantern 0.4.0 ended before it answered; " \
                "the old program is back" in s.log()
            quit_old_program(s)
        finally:
            if launched and launched.poll() is None:
                launched.kill()
            s.close()
