"""The command line as a user runs it: the real binary, a private home, and,
for wrapped commands, the real systemd-logind."""

import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

from harness import Desktop, binary, replaced_text, started_descriptors, unavailable, wait_until

WL = None


@pytest.fixture(autouse=True)
def _binary():
    global WL
    WL = binary()


def lines(text):
    return text.splitlines()


# -- arguments -------------------------------------------------------------------

USAGE = "Run 'wakelantern help' for usage."
INVALID = "Invalid duration '{}'. Use 30m, 2h, 1h30m, 45 (minutes) or forever."

# args, exit code, stream ("out" or "err"), first line (None: nothing on that stream)
ARGUMENT_TABLE = [
    (["help"], 0, "out", "Wakelantern: keep your computer awake."),
    (["--help"], 0, "out", "Wakelantern: keep your computer awake."),
    (["-h", "on", "5m"], 0, "out", "Wakelantern: keep your computer awake."),
    (["--"], 0, "out", "Wakelantern: keep your computer awake."),
    (["-q", "--"], 0, "out", "Wakelantern: keep your computer awake."),
    (["-V"], 0, "out", "wakelantern 0.3.0"),
    (["--version"], 0, "out", "wakelantern 0.3.0"),
    (["status", "-V"], 2, "err", "wakelantern: unexpected argument '-V' found"),
    (["on", "--help"], 2, "err", "wakelantern: unexpected argument '--help' found"),
    (["-x"], 2, "err", "wakelantern: unexpected argument '-x' found"),
    (["-psn"], 2, "err", "wakelantern: unexpected argument '-psn' found"),
    (["--json", "--json", "true"], 2, "err",
     "wakelantern: the argument '--json' cannot be used multiple times"),
    (["-q", "-q", "true"], 2, "err",
     "wakelantern: the argument '--quiet' cannot be used multiple times"),
    (["run"], 2, "err",
     "wakelantern: the following required arguments were not provided: <PROGRAM>"),
    (["extend"], 2, "err",
     "wakelantern: the following required arguments were not provided: <DURATION>"),
    (["extend", "forever"], 2, "err",
     "wakelantern: extend needs a finite DURATION, e.g. 'extend 30m'."),
    (["on", "never"], 2, "err", "wakelantern: " + INVALID.format("never")),
    (["on", " 0 "], 2, "err", "wakelantern: Duration must be longer than zero: 0"),
    (["extend", "137y"], 2, "err", "wakelantern: " + INVALID.format("137y")),
    (["on", ""], 2, "err", "wakelantern: Duration is empty."),
    (["set", "Display", "on"], 2, "err",
     "wakelantern: invalid value 'Display' for '<KEY>' (possible values: display, battery, "
     "launch, notify, update, usage, login, default, hotkey)"),
    (["status"], 0, "out", "Off (app not running)"),
    (["off"], 0, "out", "Off (app not running)"),
    (["status", "--json"], 0, "out", '{"ok":true,"running":false}'),
    (["quit"], 0, "out", "Wakelantern is not running."),
    (["quit", "--json"], 0, "out", '{"ok":true,"running":false}'),
    (["nosuchprog", "--flag"], 127, "err", "wakelantern: command not found: nosuchprog"),
    (["--json", "status"], 127, "err", "wakelantern: command not found: status"),
    (["run", "--", "status"], 127, "err", "wakelantern: command not found: status"),
    (["-q", "--", "status"], 127, "err", "wakelantern: command not found: status"),
    (["skill"], 0, "out", "---"),
    (["skill", "--json"], 0, "out", "---"),
    (["skill", "--install"], 0, "out",
     "No coding agents found. Run `wakelantern skill` to print the skill instead."),
    (["skill", "--install", "--json"], 0, "out", '{"ok":true,"targets":[]}'),
]


def row_failures(r, args, code, stream, first):
    """What is wrong with one row's run, as lines; empty when it is right."""
    where = f"wakelantern {' '.join(args)}"
    shown = r.stdout if stream == "out" else r.stderr
    other = r.stderr if stream == "out" else r.stdout
    if r.returncode != code:
        return [f"{where}: exit {r.returncode}, not {code}: {r.stdout!r} {r.stderr!r}"]
    failures = []
    if lines(shown)[:1] != [first]:
        failures.append(f"{where}: {shown!r}")
    if code == 2 and lines(shown)[1:] != [USAGE]:
        failures.append(f"{where}: no usage line: {shown!r}")
    if code != 127 and other != "":
        failures.append(f"{where}: unexpected {other!r}")
    return failures


def test_argument_table():
    # Every row runs, and every wrong one is named: one broken row must not
    # hide the others.
    failures = []
    with Desktop() as d:
        for args, code, stream, first in ARGUMENT_TABLE:
            r = d.run([WL, *args], timeout=60)
            failures += row_failures(r, args, code, stream, first)
    assert not failures, "\n".join(failures)


GOLDEN = Path(__file__).resolve().parent / "golden"


def test_help_is_plain_in_a_pipe_and_coloured_when_forced():
    with Desktop() as d:
        plain = d.run([WL, "help"], text=False).stdout
        assert plain == (GOLDEN / "help.txt").read_bytes()
        coloured = d.run([WL, "help"], env={"FORCE_COLOR": "1"}, text=False).stdout
        assert coloured == (GOLDEN / "help-color.txt").read_bytes()
        assert d.run([WL, "help"], env={"NO_COLOR": "1"}, text=False).stdout == plain


def test_skill_text_is_printed_byte_for_byte():
    golden = (Path(__file__).resolve().parents[1] / "skill_install/golden/SKILL.md").read_bytes()
    with Desktop() as d:
        r = d.run([WL, "skill"], text=False)
        assert r.stdout == golden


def test_skill_install_reports_each_folder():
    with Desktop() as d:
        (d.home / ".cursor").mkdir()
        (d.home / ".cline").mkdir()
        foreign = d.home / ".kiro/skills/wakelantern"
        foreign.mkdir(parents=True)
        (foreign / "SKILL.md").write_text("---\nname: someone-else\n---\n")
        bad = d.home / ".roo/skills/wakelantern/SKILL.md"
        bad.mkdir(parents=True)  # a folder where the file should be
        r = d.run([WL, "skill", "--install"])
        assert r.returncode == 1, r.stdout + r.stderr
        assert lines(r.stdout) == [
            "Cline     ~/.agents/skills/wakelantern  installed",
            "Cursor    ~/.cursor/skills/wakelantern  installed",
            "Kiro      ~/.kiro/skills/wakelantern    skipped: another skill uses this folder",
            "Roo Code  ~/.roo/skills/wakelantern     failed: Is a directory",
        ]
        again = d.run([WL, "skill", "--install", "--json"])
        assert again.returncode == 1
        home = str(d.home)
        assert again.stdout == (
            '{"ok":false,"targets":['
            f'{{"agents":["Cline"],"path":"{home}/.agents/skills/wakelantern/SKILL.md",'
            '"reason":null,"result":"unchanged"},'
            f'{{"agents":["Cursor"],"path":"{home}/.cursor/skills/wakelantern/SKILL.md",'
            '"reason":null,"result":"unchanged"},'
            f'{{"agents":["Kiro"],"path":"{home}/.kiro/skills/wakelantern/SKILL.md",'
            '"reason":"another skill uses this folder","result":"skipped"},'
            f'{{"agents":["Roo Code"],"path":"{home}/.roo/skills/wakelantern/SKILL.md",'
            '"reason":"Is a directory","result":"failed"}]}\n')


def test_skill_install_without_a_home_folder():
    if os.geteuid() != 0:
        unavailable("switching to a user without an account entry needs root")
    # An empty HOME falls back to the account database: a user without an
    # entry there has no home folder at all. That user runs a copy of the
    # binary from a folder it can reach, wherever the build lives.
    with Desktop() as d, tempfile.TemporaryDirectory() as public:
        os.chmod(public, 0o755)
        copy = shutil.copy(WL, public)
        for json in ([], ["--json"]):
            r = d.run(["setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", copy,
                       "skill", "--install", *json], env={"HOME": ""}, cwd="/")
            assert (r.returncode, r.stdout, r.stderr) == (
                1, "", "wakelantern: Could not find your home folder.\n")


# -- wrapped commands --------------------------------------------------------------

def wrap_locks(d):
    return [i for i in d.inhibitors() if i.who == "Wakelantern"]


def test_wrapper_holds_the_machine_awake_by_itself():
    with Desktop(logind=True) as d:
        marker = d.root / "release"
        p = d.spawn([WL, "sh", "-c", f"while [ ! -e {marker} ]; do sleep 0.05; done"],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        locks = wait_until(lambda: len(wrap_locks(d)) == 2 and wrap_locks(d),
                           message="the wrapper's two locks")
        assert sorted(l.what for l in locks) == ["idle", "sleep"]
        assert {l.why for l in locks} == {"Running sh"}
        assert {l.mode for l in locks} == {"block"}
        assert {l.pid for l in locks} == {p.pid}
        marker.touch()
        out, err = p.communicate(timeout=60)
        assert p.returncode == 0
        assert out == ""
        first, last = lines(err)
        assert first == 'wakelantern \u203a awake while "sh" runs (app not running, holding it here)'
        assert re.fullmatch(r'wakelantern \u203a "sh" finished after \d+s', last)
        # Gone with the wrapper's end; the login manager forgets them in its
        # own time.
        wait_until(lambda: wrap_locks(d) == [], message="the wrapper's locks to go")


def child_of(pid):
    def find():
        try:
            kids = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
        except FileNotFoundError:
            return None
        return int(kids[0]) if kids else None
    return wait_until(find, message=f"a child of {pid}")


EXIT_TABLE = [
    # words, exit code, last status line (regular expression)
    (["sh", "-c", "exit 0"], 0, r'"sh" finished after \d+s'),
    (["sh", "-c", "exit 3"], 3, r'"sh" exited with code 3 after \d+s'),
    (["sh", "-c", "kill -SEGV $$"], 139, r'"sh" stopped by SIGSEGV after \d+s'),
    (["sh", "-c", "kill -USR1 $$"], 138, r'"sh" stopped by SIGUSR1 after \d+s'),
    (["sh", "-c", "kill -INT $$"], 130, r'"sh" stopped \(Ctrl\+C\) after \d+s'),
    (["sh", "-c", "trap 'exit 130' INT; kill -INT $$"], 130,
     r'"sh" exited with code 130 after \d+s'),
]


def test_exit_codes_mirror_the_program():
    with Desktop(logind=True) as d:
        for words, code, last in EXIT_TABLE:
            r = d.run([WL, *words], timeout=60)
            assert r.returncode == code, (words, r.stderr)
            status = lines(r.stderr)[-1].split(" \u203a ", 1)[1]
            assert re.fullmatch(last, status), (words, r.stderr)
            quiet = d.run([WL, "-q", *words], timeout=60)
            assert (quiet.returncode, quiet.stderr) == (code, ""), words


def test_programs_that_cannot_start():
    with Desktop(logind=True) as d:
        plain = d.root / "plain"
        plain.write_text("not a program\n")  # no execute bit: not found on the PATH
        interpreter = d.root / "interp"
        interpreter.write_text("")  # not executable
        script = d.root / "script"
        script.write_text(f"#!{interpreter}\n")
        script.chmod(0o755)
        garbage = d.root / "garbage"
        garbage.write_bytes(b"\x00\x01\x02 not in any executable format")
        garbage.chmod(0o755)
        cases = [
            (["nosuchprog"], 127, "wakelantern: command not found: nosuchprog"),
            ([str(plain)], 127, f"wakelantern: command not found: {plain}"),
            ([str(script)], 126, f"wakelantern: permission denied: {script}"),
            ([str(garbage)], 126, f"wakelantern: could not run {garbage}: Exec format error"),
        ]
        for words, code, message in cases:
            for quiet in ([], ["-q"]):
                r = d.run([WL, *quiet, *words], timeout=60)
                assert r.returncode == code, (words, r.stderr)
                assert lines(r.stderr)[-1] == message, (words, r.stderr)
                if code == 127:
                    assert len(lines(r.stderr)) == 1, "nothing else happens before the lookup"
            # By design the wrapper differs from systemd-inhibit here, which
            # reports every failure to start as exit status 1 and runs a file
            # in no executable format through the shell.
            theirs = d.run(["systemd-inhibit", "--what=idle:sleep", *words], timeout=60)
            assert theirs.returncode != code


def test_signals_reach_the_program_as_a_terminal_would_send_them():
    with Desktop(logind=True) as d:
        # SIGTERM to the wrapper alone: passed on.
        p = d.spawn([WL, "sleep", "60"], stderr=subprocess.PIPE, text=True)
        child = child_of(p.pid)
        wait_until(lambda: len(wrap_locks(d)) == 2, message="locks")
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=60)
        assert p.returncode == 143
        assert re.fullmatch(r'"sleep 60" stopped by SIGTERM after \d+s',
                            lines(err)[-1].split(" \u203a ", 1)[1])
        assert not Path(f"/proc/{child}").exists()

        # SIGINT to the wrapper alone: reaches nobody.
        marker = d.root / "go"
        p = d.spawn([WL, "sh", "-c", f"while [ ! -e {marker} ]; do sleep 0.05; done; exit 5"],
                    stderr=subprocess.PIPE, text=True)
        child_of(p.pid)
        wait_until(lambda: len(wrap_locks(d)) == 2, message="locks")
        p.send_signal(signal.SIGINT)
        p.send_signal(signal.SIGQUIT)
        time.sleep(0.3)  # give a wrongly delivered signal a chance to do harm
        assert p.poll() is None
        marker.touch()
        p.communicate(timeout=60)
        assert p.returncode == 5

        # SIGINT to the whole process group, as Ctrl+C does.
        p = d.spawn([WL, "sleep", "60"], stderr=subprocess.PIPE, text=True,
                    start_new_session=True)
        child_of(p.pid)
        wait_until(lambda: len(wrap_locks(d)) == 2, message="locks")
        os.killpg(p.pid, signal.SIGINT)
        _, err = p.communicate(timeout=60)
        assert p.returncode == 130
        assert re.fullmatch(r'"sleep 60" stopped \(Ctrl\+C\) after \d+s',
                            lines(err)[-1].split(" \u203a ", 1)[1])


def test_signals_are_passed_on_where_the_kernel_refuses_a_pidfd():
    with Desktop(logind=True) as d:
        p = d.spawn([binary("no_pidfd"), WL, "sleep", "60"], stderr=subprocess.PIPE, text=True)
        child = child_of(p.pid)  # no_pidfd has become the wrapper
        wait_until(lambda: len(wrap_locks(d)) == 2, message="locks")
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=60)
        assert p.returncode == 143, err
        assert re.fullmatch(r'"sleep 60" stopped by SIGTERM after \d+s',
                            lines(err)[-1].split(" \u203a ", 1)[1])
        assert not Path(f"/proc/{child}").exists()


def test_the_program_starts_clean():
    with Desktop(logind=True) as d:
        p = d.spawn([WL, "--display", "sleep", "60"], stderr=subprocess.PIPE, text=True,
                    close_fds=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        child = child_of(p.pid)
        # Until exec, the child is still a copy of the wrapper.
        wait_until(lambda: Path(f"/proc/{child}/comm").read_text().strip() == "sleep",
                   message="the program to be running")
        status = Path(f"/proc/{child}/status").read_text()
        fields = dict(l.split(":\t", 1) for l in status.splitlines() if ":\t" in l)
        # Signals 32 and 33 belong to the C library itself (a sanitizer
        # runtime may leave them ignored); every signal a program can use is
        # at its default and unblocked.
        usable = ~((1 << 31) | (1 << 32))
        for field in ("SigBlk", "SigIgn", "SigCgt"):
            assert int(fields[field], 16) & usable == 0, (field, fields[field])
        fds = started_descriptors(child)
        assert sorted(fds) == [0, 1, 2], fds
        p.terminate()
        p.communicate(timeout=60)


def test_ctrl_c_in_a_real_terminal():
    with Desktop(logind=True) as d:
        code = d.root / "code"
        sock = str(d.root / "tmux.sock")
        d.run(["tmux", "-S", sock, "new-session", "-d", "-x", "120", "-y", "20",
               f"{WL} sleep 60; echo $? > {code}; sleep 60"], check=True)
        try:
            locks = wait_until(lambda: len(wrap_locks(d)) == 2 and wrap_locks(d),
                               message="the wrapper in tmux")
            # The locks come before the wrapper catches Ctrl+C: the key goes
            # once the program runs.
            child = child_of(locks[0].pid)
            wait_until(lambda: Path(f"/proc/{child}/comm").read_text().strip() == "sleep",
                       message="the wrapped program to be running")
            d.run(["tmux", "-S", sock, "send-keys", "C-c"], check=True)
            wait_until(lambda: code.exists() and code.read_text().strip(),
                       message="the wrapper to end")
            assert code.read_text().strip() == "130"
            screen = d.run(["tmux", "-S", sock, "capture-pane", "-p"]).stdout
            assert re.search(r'wakelantern \u203a "sleep 60" stopped \(Ctrl\+C\) after \d+s', screen)
            wait_until(lambda: wrap_locks(d) == [],
                       message="the wrapper's locks to go")
        finally:
            d.run(["tmux", "-S", sock, "kill-server"])


# -- control commands against a test application ------------------------------------

class FakeApp:
    """tests/cli/fake_app: the real control-channel server and controller."""

    def __init__(self, d, **env):
        self.d = d
        self.log = d.root / "app.log"
        self.info = d.root / "app.info"
        self.env = {"WL_FAKE_APP_LOG": str(self.log), "WL_FAKE_APP_INFO": str(self.info),
                    **{f"WL_FAKE_APP_{k.upper()}": str(v) for k, v in env.items()}}

    def start(self):
        self.proc = self.d.spawn([binary("fake_app")], env=self.env)
        wait_until(lambda: "ready" in self.events(), message="the test app to bind")
        return self

    def events(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def launch_env(self):
        """What makes the command line launch this app instead of itself."""
        return {**self.env, "APPIMAGE": binary("fake_app"), "APPDIR": os.path.dirname(WL)}

    def launched(self):
        """(pid, pgid, descriptors) of the app the command line launched: the
        target of every descriptor it had open when it started."""
        def written():
            lines = self.info.read_text().splitlines() if self.info.exists() else []
            return lines if lines and lines[-1] == "end" else None
        first, *fds, _ = wait_until(written, message="the launched app's info")
        pid, pgid = first.split()
        return int(pid), int(pgid), fds

    def stop_launched(self):
        """Ends the app the command line launched: it left our process tree, so
        the harness does not know it."""
        pid = self.launched()[0]
        os.kill(pid, signal.SIGTERM)

        def gone():
            try:
                return Path(f"/proc/{pid}/stat").read_text().split()[2] == "Z"
            except FileNotFoundError:
                return True
        wait_until(gone, message="the launched app to end")


def test_control_commands_drive_the_app():
    with Desktop() as d:
        app = FakeApp(d).start()
        run = lambda *a: d.run([WL, *a], timeout=60)

        asked = time.monotonic()
        r = run("on", "1h30m")
        assert (r.returncode, r.stderr) == (0, "")
        assert r.stdout in ("On 1:30:00 left\n", "On 1:29:59 left\n")

        r = run("status", "--json")
        took = time.monotonic() - asked
        assert r.returncode == 0 and r.stderr == ""
        status = re.fullmatch(
            r'\{"ok":true,"status":\{"active":true,"session":true,"forever":false,'
            r'"remainingSeconds":(\d+),"totalSeconds":5400,"endsAt":\d+,"commands":\[\],'
            r'"startAtLogin":false,"settings":\{"keepDisplayAwake":true,"stopOnBattery":false,'
            r'"activateAtLaunch":false,"notifyOnEnd":true,"defaultSeconds":3600,'
            r'"hotkey":"Ctrl\+Alt\+C","installUpdates":false,"shareUsage":true,'
            r'"signup":"ask"\},"update":null\}\}' "\n", r.stdout)
        assert status, r.stdout
        # The session began after `asked`: any whole second since may be gone.
        assert 5400 - math.ceil(took) <= int(status.group(1)) <= 5400, (r.stdout, took)

        r = run("settings")
        assert (r.returncode, r.stdout) == (0, "display  on   battery  off\n"
                                               "launch   off  notify   on\n"
                                               "login    off  default  1h\n"
                                               "update   off  hotkey   Ctrl+Alt+C\n"
                                               "usage    on\n")

        assert run("set", "default", "1h", "30m").returncode == 0
        assert "default  1h 30m\n" in run("settings").stdout

        r = run("set", "display", "maybe")
        assert (r.returncode, r.stdout, r.stderr) == (
            1, "", "wakelantern: Expected on or off, got 'maybe'.\n")
        r = run("set", "display", "maybe", "--json")
        assert (r.returncode, r.stderr) == (1, "")
        assert r.stdout == '{"ok":false,"error":"Expected on or off, got \'maybe\'."}\n'
        assert run("set", "Display", "on").returncode == 2

        r = run("extend", "10m")
        assert r.returncode == 0 and r.stdout.startswith("On 1:")
        r = run("off")
        assert (r.returncode, r.stdout) == (0, "Off\n")
        r = run("quit")
        assert (r.returncode, r.stdout) == (0, "Wakelantern quit.\n")
        assert app.proc.wait(timeout=30) == 0
        assert run("status").stdout == "Off (app not running)\n"
        assert [e.split()[1] for e in app.events() if e.startswith("request")] == [
            "on", "status", "status", "set", "status", "set", "set", "extend", "off", "status"]


def test_launching_the_app_when_a_command_needs_it():
    with Desktop() as d:
        app = FakeApp(d, bind_after_ms=1000)
        # Descriptors the caller left open (a redirection, a build's job-server
        # pipe) must not stay open in the application for its whole life.
        read_end, write_end = os.pipe()
        with open(d.root / "redirected", "w") as redirected:
            r = d.run([WL, "settings"], env=app.launch_env(), timeout=60,
                      pass_fds=(redirected.fileno(), write_end))
        os.close(read_end)
        os.close(write_end)
        assert r.returncode == 0, r.stderr
        assert r.stdout.startswith("display  on   battery  off\n")
        pid, pgid, fds = app.launched()
        assert pid == pgid, "the app leads a process group of its own"
        assert fds == ["/dev/null"] * 3, "standard streams on /dev/null and nothing else"
        app.stop_launched()

        # Commands that must not start the application say it is not there.
        app.info.unlink()
        for args in (["status"], ["off"], ["quit"]):
            r = d.run([WL, *args], env=app.launch_env(), timeout=60)
            assert r.returncode == 0
        assert not app.info.exists(), "nothing was launched"


def test_an_app_that_never_answers():
    with Desktop() as d:
        app = FakeApp(d, never_bind=1)
        start = time.monotonic()
        r = d.run([WL, "on", "--json"], env=app.launch_env(), timeout=120)
        took = time.monotonic() - start
        app.stop_launched()
        assert r.returncode == 1
        assert r.stdout == ""
        assert r.stderr.startswith("wakelantern: Wakelantern did not respond: ")
        assert 9 < took < 60, took


def support_folder(d):
    support = d.config / "app.marrowby.wakelantern"
    support.mkdir(mode=0o700, exist_ok=True)
    return support


class RawApp:
    """A listener on ctl.sock that treats every connection as `serve` says."""

    def __init__(self, d, serve, backlog=8):
        support = support_folder(d)
        (support / "ctl.token").write_text("0" * 32)
        self.path = support / "ctl.sock"
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.bind(str(self.path))
        self.sock.listen(backlog)
        self.serve = serve
        self.queued = []
        if serve:
            threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def fill_queue(self):
        """Connections that nobody accepts, until the listener takes no more."""
        while True:
            c = socket.socket(socket.AF_UNIX)
            c.setblocking(False)
            try:
                c.connect(str(self.path))
            except BlockingIOError:
                c.close()
                return
            self.queued.append(c)

    def close(self):
        for c in self.queued:
            c.close()
        self.sock.close()
        self.path.unlink(missing_ok=True)


def closing(conn):
    conn.makefile("rb").readline()
    conn.close()


def answering_junk(conn):
    conn.makefile("rb").readline()
    conn.sendall(b"<html>\n")
    conn.close()


# what the listener does, what the command line says after "wakelantern: "
UNANSWERED_TABLE = [
    ("accepts and never answers", None, "Wakelantern did not respond: "
     "Resource temporarily unavailable"),
    ("its queue is full", "full", "Wakelantern did not respond: "
     "Resource temporarily unavailable"),
    ("closes the connection", closing, "Wakelantern did not respond: "
     "The app closed the connection."),
    ("answers with something else", answering_junk, "Wakelantern did not respond: "
     "expected value at line 1 column 1"),
]


def test_an_app_that_is_there_but_gives_no_answer_is_a_failure_not_off():
    with Desktop() as d:
        for what, serve, message in UNANSWERED_TABLE:
            app = RawApp(d, None if serve == "full" else serve, backlog=0 if serve == "full" else 8)
            if serve == "full":
                app.fill_queue()
            try:
                for args in (["status"], ["on"]):
                    # Not "off", and not a second app started beside a hung one.
                    start = time.monotonic()
                    r = d.run([WL, *args], timeout=60)
                    assert (r.returncode, r.stdout, r.stderr) == (
                        1, "", f"wakelantern: {message}\n"), (what, args)
                    assert time.monotonic() - start < 30, (what, "no launch and retries")
            finally:
                app.close()


def test_an_unreadable_token_with_the_app_running_is_an_error():
    with Desktop() as d:
        app = FakeApp(d).start()
        token = support_folder(d) / "ctl.token"
        cases = [
            ("missing", lambda: None, "No such file or directory"),
            ("a FIFO nobody writes", lambda: os.mkfifo(token),
             f"{token} is not a regular file"),
        ]
        for what, make, error in cases:
            token.unlink(missing_ok=True)
            make()
            app.info.unlink(missing_ok=True)
            for args in (["status"], ["off"], ["on"]):
                r = d.run([WL, *args], env=app.launch_env(), timeout=60)
                assert (r.returncode, r.stdout, r.stderr) == (
                    1, "", f"wakelantern: {error}\n"), (what, args)
            assert not app.info.exists(), "nothing was launched"
        assert not [e for e in app.events() if e.startswith("request")]


def raw_hold(d, name):
    """A hold registered by hand, as another wrapper would register it."""
    support = support_folder(d)
    s = socket.socket(socket.AF_UNIX)
    s.connect(str(support / "ctl.sock"))
    request = {"token": replaced_text(support / "ctl.token"), "cmd": "hold", "name": name,
               "cwd": "~", "pid": 1}
    s.sendall(json.dumps(request).encode() + b"\n")
    assert json.loads(s.makefile("rb").readline())["ok"]
    return s


def test_status_shows_control_characters_escaped():
    with Desktop() as d:
        FakeApp(d).start()
        held = raw_hold(d, "\x1b]0;owned\x07make\x1b[2J\x9b1m")
        try:
            r = d.run([WL, "status"])
            assert r.returncode == 0
            assert re.match(r"On while 1 command runs\n"
                            r"Running: \\x1b\]0;owned\\x07make\\x1b\[2J\\u009b1m \(\d+:\d\d",
                            r.stdout), r.stdout
            assert "\x1b" not in r.stdout and "\x07" not in r.stdout
            r = d.run([WL, "status", "--json"])
            assert json.loads(r.stdout)["status"]["commands"][0]["name"] == \
                "\x1b]0;owned\x07make\x1b[2J\x9b1m"
        finally:
            held.close()


def test_a_long_label_is_still_held_by_the_app():
    with Desktop(logind=True) as d:
        app = FakeApp(d).start()
        word = "x" * 70000
        r = d.run([WL, "true", word], timeout=60)
        assert r.returncode == 0
        # The start line keeps the whole label; only what is sent is cut.
        assert lines(r.stderr)[0] == f'wakelantern \u203a awake while "true {word}" runs'
        wait_until(lambda: any(e.startswith("ended ") for e in app.events()),
                   message="the app to see the end")
        holds = [e.split(" ")[:3] for e in app.events() if e.startswith("hold ")]
        assert holds == [["hold", "true", "x" * 4091]], "the first 4096 bytes of the label"


def test_wrapped_command_held_by_the_app_and_released():
    with Desktop(logind=True) as d:
        app = FakeApp(d).start()
        marker = d.root / "go"
        err_file = d.root / "wrapper.err"
        with open(err_file, "w") as err:
            p = d.spawn([WL, "sh", "-c", f"while [ ! -e {marker} ]; do sleep 0.05; done"],
                        stderr=err, cwd=d.home)
        wait_until(lambda: any(e.startswith("hold ") for e in app.events()),
                   message="the hold at the app")
        assert f"hold sh ~ {p.pid}" in app.events()
        wait_until(lambda: len(wrap_locks(d)) == 2, message="the wrapper's own locks")
        r = d.run([WL, "status"])
        assert re.match(r"On while 1 command runs\nRunning: sh \(\d+:\d\d", r.stdout), r.stdout

        assert d.run([WL, "off"]).stdout == "Off\n"
        wait_until(lambda: wrap_locks(d) == [], message="the wrapper to let go of its locks")
        # The notice comes after the locks are gone; the command ends only
        # once it is out, so that the final line follows it.
        wait_until(lambda: "turned off in the app" in err_file.read_text(),
                   message="the wrapper's notice")
        assert p.poll() is None, "the command keeps running"
        marker.touch()
        assert p.wait(timeout=60) == 0
        err = err_file.read_text()
        assert lines(err)[0] == 'wakelantern \u203a awake while "sh" runs'
        assert lines(err).count('wakelantern \u203a turned off in the app; "sh" keeps running') == 1
        assert re.fullmatch(r'wakelantern \u203a "sh" finished after \d+s', lines(err)[-1])
        wait_until(lambda: any(e.startswith("ended ") for e in app.events()),
                   message="the app to see the end")
        assert 'ended 1 {"kind":"exited","code":0}' in app.events()


def test_a_program_that_cannot_start_reports_126_to_the_app_first():
    with Desktop(logind=True) as d:
        app = FakeApp(d).start()
        interpreter = d.root / "interp"
        interpreter.write_text("")
        script = d.root / "script"
        script.write_text(f"#!{interpreter}\n")
        script.chmod(0o755)
        r = d.run([WL, str(script)], timeout=60)
        assert r.returncode == 126
        assert lines(r.stderr)[-1] == f"wakelantern: permission denied: {script}"
        wait_until(lambda: any(e.startswith("ended ") for e in app.events()), message="the end")
        assert 'ended 1 {"kind":"exited","code":126}' in app.events()
