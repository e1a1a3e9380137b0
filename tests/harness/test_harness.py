"""The harness itself: each real service comes up isolated, is observable the
way later tests observe it, and goes away again."""

import os
import stat
import subprocess

from harness import Desktop, parse_inhibitor_table, wait_until
from harness.real_page import RealPage


def test_login_manager_lists_and_forgets_a_lock():
    with Desktop(logind=True) as d:
        # Held until the test has seen it, however long the listing takes:
        # its command ends when the test closes its input.
        holder = d.spawn(["systemd-inhibit", "--what=idle:sleep", "--who=harness",
                          "--why=check", "cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        listed = wait_until(lambda: [i for i in d.inhibitors() if i.who == "harness"],
                            message="the harness lock in systemd-inhibit --list")
        assert listed[0].why == "check"
        assert listed[0].mode == "block"
        assert set(listed[0].what.split(":")) == {"idle", "sleep"}
        holder.stdin.close()
        assert holder.wait(timeout=30) == 0
        wait_until(lambda: not [i for i in d.inhibitors() if i.who == "harness"],
                   message="the harness lock to go away")


def test_notification_service_receives_a_notify_call():
    with Desktop(notifications=True) as d:
        d.gdbus_call("session", "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                     "org.freedesktop.Notifications.Notify", "harness", "0", "", "Hello",
                     "from the harness", "[]", "{}", "5000")
        got = wait_until(lambda: [n for n in d.notifications() if n["summary"] == "Hello"],
                         message="the notification in dunst's history")
        assert got[0]["body"] == "from the harness"
        assert got[0]["appname"] == "harness"


def test_screen_saver_and_tray_host_answer():
    with Desktop(screensaver=True, panel=True) as d:
        out = d.gdbus_call("session", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver.Inhibit", "harness.app", "checking")
        cookie = int(out.strip("()\n,").split()[-1])
        wait_until(lambda: f'cookie "{cookie:08X}"' in d.screensaver_log(),
                   message="xscreensaver logging the inhibitor")
        items = d.gdbus_call("session", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                             "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                             "RegisteredStatusNotifierItems")
        assert "@as []" in items  # no item yet, but the watcher answers


def test_a_panel_without_a_status_notifier_watcher_until_allowed():
    with Desktop(panel=True, sni_watcher=False) as d:
        owns = ["gdbus", "call", "--session", "-d", "org.freedesktop.DBus",
                "-o", "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner",
                "org.kde.StatusNotifierWatcher"]
        assert d.panel_running()
        assert d.run(owns, check=True).stdout == "(false,)\n"
        taken = d.run(["gdbus", "call", "--session", "-d", "org.freedesktop.DBus",
                       "-o", "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.RequestName",
                       "org.kde.StatusNotifierWatcher", "4"])
        assert taken.returncode != 0 and "AccessDenied" in taken.stderr, taken
        d.allow_sni_watcher()
        assert d.run(owns, check=True).stdout == "(true,)\n"


def test_isolation_and_tear_down():
    os.environ["CLAUDE_CONFIG_DIR"] = "/root/.claude"
    try:
        with Desktop(session_bus=True, x=True) as d:
            env = d.env
            root = d.root
            assert "CLAUDE_CONFIG_DIR" not in env and "CODEX_HOME" not in env
            assert env["HOME"].startswith(str(root))
            assert env["TMPDIR"].startswith(str(root))
            assert stat.S_IMODE(os.stat(env["XDG_RUNTIME_DIR"]).st_mode) == 0o700
            assert env["DBUS_SYSTEM_BUS_ADDRESS"].endswith("no-system-bus")
            r = d.run(["gdbus", "call", "--system", "-d", "org.freedesktop.DBus", "-o", "/",
                       "-m", "org.freedesktop.DBus.ListNames"])
            assert r.returncode != 0, "no system bus was asked for"
            sleeper = d.spawn(["sleep", "600"])
            services = [p for _, p in d._procs]
        assert sleeper.poll() is not None
        assert all(p.poll() is not None for p in services)
        assert not root.exists()
    finally:
        del os.environ["CLAUDE_CONFIG_DIR"]


def test_inhibitor_table_keeps_blanks_inside_cells():
    text = (
        "WHO          UID USER PID   COMM            WHAT       WHY              MODE\n"
        "Wake lantern 0   root 14786 systemd-inhibit sleep:idle Running make all block\n"
        "\n1 inhibitors listed.\n")
    [row] = parse_inhibitor_table(text)
    assert (row.who, row.pid, row.what, row.why, row.mode) == \
        ("Wake lantern", 14786, "sleep:idle", "Running make all", "block")
    assert parse_inhibitor_table("No inhibitors.\n") == []


# A page of the test in the real popover: a button that slides down for a
# second after the page appears, off another that lay under it. Every click
# is written down.
_SLIDING = """<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>sliding</title>
<style>
  body { margin: 0; font: 14px sans-serif; }
  button { position: absolute; left: 20px; top: 10px; width: 200px; height: 20px; }
  #target { z-index: 1; animation: slide 1s linear forwards; }
  @keyframes slide { to { top: 210px; } }
  main { position: absolute; top: 250px; }
</style></head>
<body>
  <button id="decoy">Decoy</button><button id="target">Target</button>
  <main><p id="log">clicked:</p></main>
  <script>
    for (const b of document.querySelectorAll("button")) {
      b.addEventListener("click", () => {
        document.getElementById("log").textContent += " " + b.textContent;
      });
    }
  </script>
</body></html>
"""


def test_a_click_lands_on_a_target_that_was_still_moving(tmp_path):
    """A rectangle read while the layout still moves is not clicked: the
    harness waits until the element stands still and the page confirms it
    is under the pointer, then clicks once."""
    folder = tmp_path / "page"
    folder.mkdir()
    (folder / "index.html").write_text(_SLIDING)
    with Desktop(panel=True) as d, RealPage(d, env={"WL_TEST_PAGE_DIR": str(folder)}) as page:
        page.app.host.activate("Open Wakelantern")
        page.find("button", "Target")
        page.click("button", "Target")
        page.wait_text("clicked: Target")
        page.type("button", "Target", " ")  # a focused button takes the key, no second click
        assert page.wait_text("clicked: Target Target").text == "clicked: Target Target"
        page.app.stop()
