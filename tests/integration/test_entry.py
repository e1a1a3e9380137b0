"""The program entry: which face starts, and what the command line links."""

import os
import signal
import subprocess

from harness import Desktop, binary, build_dir, wait_until


def test_command_line_links_no_desktop_library():
    out = subprocess.run(["ldd", binary()], capture_output=True, text=True, check=True).stdout
    heavy_ones = ["gtk", "gdk", "webkit", "soup", "curl", "sodium", "glib", "gio", "brotli",
                  "dbusmenu"]
    if os.environ.get("WL_SANITIZE", "none") == "none":
        heavy_ones.append("libstdc++")  # sanitizer runtimes need the shared one
    for heavy in heavy_ones:
        assert heavy not in out, f"wakelantern links {heavy}:\n{out}"


def test_version_line():
    for args in (["--version"], ["-V"], ["-psn_0_1234", "--version"]):
        r = subprocess.run([binary(), *args], capture_output=True, text=True)
        assert (r.returncode, r.stdout, r.stderr) == (0, "wakelantern 0.3.0\n", "")


def catches(pid: int, sig: int) -> bool:
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("SigCgt:"):
            return bool(int(line.split()[1], 16) >> (sig - 1) & 1)
    return False


def test_no_arguments_starts_the_desktop_face_and_sigterm_ends_it():
    with Desktop(session_bus=True, x=True) as d:
        for args in ([], ["-psn_0_42"]):
            app = d.spawn([binary(), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            wait_until(lambda: "libgtk-3" in open(f"/proc/{app.pid}/maps").read()
                       and catches(app.pid, signal.SIGTERM),
                       message="the app running GTK with its SIGTERM handler")
            app.send_signal(signal.SIGTERM)
            out, err = app.communicate(timeout=30)
            assert app.returncode == 0, err


def test_an_installed_program_finds_its_modules(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build_dir()), "--prefix", str(prefix)],
                   check=True, capture_output=True)
    installed = str(prefix / "bin/wakelantern")
    r = subprocess.run([installed, "--version"], capture_output=True, text=True)
    assert r.stdout == "wakelantern 0.3.0\n"

    # The keep-awake module, for a wrapped command.
    with Desktop(logind=True) as d:
        p = d.spawn([installed, "-q", "sleep", "60"])
        locks = wait_until(lambda: len(held := [i for i in d.inhibitors() if i.pid == p.pid]) == 2
                           and held, message="the installed wrapper's two locks")
        assert sorted(l.what for l in locks) == ["idle", "sleep"]

    # The desktop module, for the tray application.
    with Desktop(session_bus=True, x=True) as d:
        app = d.spawn([installed], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        sock = d.config / "app.marrowby.wakelantern/ctl.sock"
        wait_until(lambda: sock.exists() or app.poll() is not None, message="the installed app")
        assert app.poll() is None, app.communicate()
        app.send_signal(signal.SIGTERM)
        _, err = app.communicate(timeout=30)
        assert app.returncode == 0, err
        assert not sock.exists()
