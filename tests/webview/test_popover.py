"""The popover end to end: the real application with its real WebKit web
view under Xvfb, the real panel and services; a probe page of the tests in
the popover (the test builds' page-folder seam) calls through the page
bridge, and the window is read from the X server (xwininfo, xprop)."""

import hashlib
import json
import re
from pathlib import Path

from harness import Desktop, binary, build_dir, clock_seconds, replaced_text, wait_until
from harness.probe_page import ProbePage
from harness.real_page import App, RealPage

SCREEN_WIDTH = 1280


class Popover:
    """The window "main" as the X server sees it."""

    def __init__(self, d: Desktop):
        self.d = d

    def id(self):
        tree = self.d.run(["xwininfo", "-root", "-tree"], check=True).stdout
        ids = re.findall(r'^\s+(0x[0-9a-f]+) "Wakelantern": \(', tree, re.M)
        return ids[0] if len(ids) == 1 else None

    def info(self):
        wid = wait_until(self.id, message="the popover window")
        out = self.d.run(["xwininfo", "-id", wid], check=True).stdout
        field = lambda name: re.search(rf"{name}:\s+(\S+)", out).group(1)  # noqa: E731
        return {"x": int(field("Absolute upper-left X")), "y": int(field("Absolute upper-left Y")),
                "width": int(field("Width")), "height": int(field("Height")),
                "depth": int(field("Depth")), "state": field("Map State")}

    def shown(self):
        return self.info()["state"] == "IsViewable"

    def xprop(self):
        return self.d.run(["xprop", "-id", self.id()], check=True).stdout


def desktop():
    return Desktop(screensaver=True, notifications=True, panel=True)


def probe_env(probe: ProbePage):
    return {"WL_TEST_PAGE_DIR": str(probe.folder)}


def test_the_page_calls_the_program_and_hears_its_events(tmp_path):
    with desktop() as d, ProbePage(tmp_path / "page") as probe:
        app = App(d, probe_env(probe))
        app.host.activate("Open Wakelantern")
        ready = probe.ready()
        assert ready["origin"] == "wakelantern://app"
        assert ready["bridge"] == ["callback", "invoke", "uncallback"]

        status = probe.call("get_status")
        assert status["ok"]["active"] is False and status["ok"]["update"] is None
        assert probe.call("app_info")["ok"] == {"platform": "linux", "version": "0.3.0",
                                                "edition": "direct"}

        # The status event of a request reaches the page before its answer.
        on = probe.call("command", {"request": {"cmd": "on", "length": {"seconds": 900}}})
        assert on["ok"]["session"] is True and on["ok"]["totalSeconds"] == 900
        first = next(e for e in probe.events("status") if e["payload"]["session"])
        assert first["seq"] < on["seq"], probe.entries()
        assert first["payload"]["totalSeconds"] == 900
        assert app.status()["totalSeconds"] == 900

        # Failures are plain texts, never Error objects.
        for cmd, args, text in [
                ("toggle", {}, "Command toggle not found"),
                ("command", {"request": {"cmd": "nope"}},
                 "Command command got bad arguments: unknown variant `nope`, expected one of "
                 "`status`, `on`, `off`, `toggle`, `extend`, `set`, `quit`, `hold`"),
                ("command", {}, "Command command got bad arguments: missing field `request`"),
                ("resize_popover", {"height": "tall"},
                 "Command resize_popover got bad arguments: invalid type: string \"tall\", "
                 "expected f64"),
                ("plugin:window|set_size", {}, "Command plugin:window|set_size not allowed by ACL"),
                ("plugin:updater|check", {}, "Command plugin:updater|check not allowed by ACL"),
                ("plugin:Event|listen", {}, "Command plugin:Event|listen not allowed by ACL"),
                ("plugin:tray|set_title", {"title": "x"},
                 "Wakelantern does not support plugin:tray|set_title.")]:
            got = probe.call(cmd, args)
            assert (got.get("err"), got.get("type")) == (text, "string"), (cmd, got)
        assert app.status()["totalSeconds"] == 900, "a refused call changed something"

        # The shell's own facilities that the page uses.
        assert probe.call("plugin:notification|is_permission_granted")["ok"] is True
        assert probe.call("plugin:notification|request_permission")["ok"] == "granted"
        assert probe.call("plugin:window|is_focused")["ok"] in (True, False)
        assert probe.call("plugin:event|emit", {"event": "status", "payload": {"mine": 1}})["ok"] \
            is None
        wait_until(lambda: any(e["payload"] == {"mine": 1} for e in probe.events("status")),
                   message="the page's own event")
        # The page's notification interface goes to the desktop's service.
        assert probe.call("__request_permission")["ok"] == "granted"
        assert probe.call("__notify", {"title": "From the page", "body": "hello"})["ok"] \
            == "granted"
        got = wait_until(lambda: [n for n in d.notifications() if n["summary"] == "From the page"],
                         message="the page's notification")
        assert got[0]["body"] == "hello"

        # An event the page no longer listens to is not delivered: the
        # "confirm-off" after it, which it does listen to, arrives alone.
        status_id = next(e["id"] for e in probe.entries("listening") if e["event"] == "status")
        assert probe.call("plugin:event|unlisten", {"event": "status", "eventId": status_id})[
            "ok"] is None
        probe.call("plugin:event|emit", {"event": "status", "payload": {"mine": 2}})
        probe.call("plugin:event|emit", {"event": "confirm-off"})
        probe.wait_for(lambda es: [e for e in es if e["kind"] == "event"
                                   and e["event"] == "confirm-off"], "the confirm-off event")
        assert not [e for e in probe.events("status") if e["payload"] == {"mine": 2}]

        # What the page's origin serves: the file or index.html, with its
        # type, the origin allowed, no policy and no caching headers.
        index_length = len((probe.folder / "index.html").read_text())
        script_length = len((probe.folder / "probe.js").read_text())
        for path, kind, length in [("/", "text/html", index_length),
                                   ("/probe.js?v=2#top", "text/javascript", script_length),
                                   ("/no/such/file", "text/html", index_length)]:
            got = probe.call("__fetch", {"path": path})["ok"]
            assert (got["status"], got["length"]) == (200, length), (path, got)
            assert got["headers"] == {"access-control-allow-origin": "wakelantern://app",
                                      "content-type": kind}, (path, got)

        # Whole files of every size come through, however the program cuts
        # them up on the way (pieces of a few KiB).
        for size in [0, 1, 3583, 3584, 3585, 8192, 5 * 3584 + 7, 412_541]:
            body = bytes((i * 7 + i // 251) % 256 for i in range(size))
            (probe.folder / f"file-{size}.bin").write_bytes(body)
            got = probe.call("__fetch", {"path": f"/file-{size}.bin"})["ok"]
            assert (got["status"], got["length"], got["sha256"]) == \
                (200, size, hashlib.sha256(body).hexdigest()), size

        # The page opens no windows.
        assert probe.call("__open", {"url": "wakelantern://app/index.html"})["ok"] is True

        # "quit" ends the application (its answer may not come).
        probe.send("command", {"request": {"cmd": "quit"}})
        assert app.proc.wait(timeout=60) == 0, app.stderr()
        assert not (app.support / "ctl.sock").exists()
        wait_until(lambda: not [i for i in d.inhibitors() if i.who == "Wakelantern"],
                   message="the locks to go")


def test_a_remote_page_is_refused_everything(tmp_path):
    with desktop() as d, ProbePage(tmp_path / "page") as probe:
        app = App(d, {"WL_TEST_PAGE_URL": probe.remote_url})
        app.host.activate("Open Wakelantern")
        ready = probe.ready()
        assert ready["origin"] == probe.origin
        refused = probe.entries("refused")
        assert [(e["event"], e["err"]) for e in refused] == [
            ("status", "Command plugin:event|listen not allowed by ACL"),
            ("confirm-off", "Command plugin:event|listen not allowed by ACL")]
        for cmd, args in [("get_status", {}), ("app_info", {}),
                          ("command", {"request": {"cmd": "on", "length": "forever"}}),
                          ("toggle", {}), ("plugin:notification|is_permission_granted", {}),
                          ("plugin:window|is_focused", {})]:
            got = probe.call(cmd, args)
            assert (got.get("err"), got.get("type")) == (f"Command {cmd} not allowed by ACL",
                                                         "string"), got
        assert app.status()["active"] is False
        app.stop()


# A frame's document that, wherever it comes to run, says so and asks the
# program to keep awake for `seconds` through the page's channel itself (the
# bridge's script is the top frame's only).
_FRAME = """<!doctype html><html><body>frame {seconds}<script>
const report = (entry) => fetch({server} + "/log", {{ method: "POST",
  body: JSON.stringify(Object.assign({{ seq: 1e12 + {seconds}, frame: {seconds} }}, entry)) }});
report({{ kind: "frame-ran", origin: location.origin }});
window.webkit.messageHandlers.wakelantern.postMessage(
  {{ cmd: "command", args: {{ request: {{ cmd: "on", length: {{ seconds: {seconds} }} }} }} }})
  .then((answer) => report({{ kind: "frame-answer", answer }}),
        (e) => report({{ kind: "frame-answer", error: String(e) }}));
</script></body></html>"""

# How a frame of the page comes to show another document than the page's
# own: each is refused, and its document never runs.
FRAMES = [
    # (kind, seconds its document asks for, what the frame shows instead)
    ("src", 4101, {"href": "about:blank", "text": ""}),  # another origin
    ("data", 4102, {"href": "about:blank", "text": ""}),
    ("blob", 4103, {"href": "about:blank", "text": ""}),
    ("srcdoc", 4104, {"href": "about:blank", "text": ""}),
    ("navigated", 4105, {"href": "wakelantern://app/sub.html", "text": "sub"}),
]
OWN = 4242


def test_no_frame_off_the_pages_origin_runs_and_none_runs_a_command(tmp_path):
    with desktop() as d, ProbePage(tmp_path / "page") as probe:
        (probe.folder / "sub.html").write_text("<!doctype html><body>sub</body>")
        for seconds in [s for _, s, _ in FRAMES] + [OWN]:
            (probe.folder / f"frame-{seconds}.html").write_text(
                _FRAME.format(server=json.dumps(probe.origin), seconds=seconds))
        app = App(d, probe_env(probe))
        app.host.activate("Open Wakelantern")
        probe.ready()
        for kind, seconds, _ in FRAMES:
            html = (probe.folder / f"frame-{seconds}.html").read_text()
            assert probe.call("__frame", {"kind": kind, "html": html,
                                          "url": f"{probe.origin}/frame-{seconds}.html"})["ok"] \
                is None
        # Last, a frame of the page's own origin: its document runs, and what
        # it asks is the page's to ask. Once its answer is back, each frame
        # made before it has had its chance.
        probe.call("__frame", {"kind": "src", "url": f"/frame-{OWN}.html"})
        answer = probe.wait_for(lambda es: [e for e in es if e["kind"] == "frame-answer"],
                                "the own frame's answer")
        assert [(e["frame"], e["answer"]["ok"]["totalSeconds"]) for e in answer] == [(OWN, OWN)]

        assert [e["frame"] for e in probe.entries("frame-ran")] == [OWN]
        shown = probe.call("__frames")["ok"]
        assert shown[:-1] == [view for _, _, view in FRAMES]
        assert shown[-1] == {"href": f"wakelantern://app/frame-{OWN}.html", "text": f"frame {OWN}"}
        assert not [p for p in probe.requested if p.startswith("/frame-")], probe.requested
        assert app.status()["totalSeconds"] == OWN
        assert "CRITICAL" not in app.stop()


def test_the_popover_window(tmp_path):
    with desktop() as d, ProbePage(tmp_path / "page") as probe:
        app = App(d, probe_env(probe))
        window = Popover(d)
        # Made at start-up, hidden, before any show; nothing of WebKit yet.
        assert window.info()["state"] == "IsUnMapped"
        maps = Path(f"/proc/{app.proc.pid}/maps").read_text()
        assert "webkit" not in maps and "wakelantern-webview" not in maps

        app.host.activate("Open Wakelantern")
        wait_until(window.shown, message="the popover to show")
        probe.ready()
        info = window.info()
        assert (info["width"], info["height"], info["depth"]) == (300, 300, 32)
        # Top right of the work area (the whole screen: nothing here reserves
        # room for the panel).
        assert (info["x"] + info["width"], info["y"]) == (SCREEN_WIDTH, 0)
        usage = json.loads(replaced_text(app.support / "usage.json"))
        assert usage["counts"]["popover_opened"] == 1

        props = window.xprop()
        state = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", props).group(1)
        assert "_NET_WM_STATE_ABOVE" in state and "_NET_WM_STATE_STICKY" in state, props
        motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)", props).group(1)
        flags, functions, decorations = [int(v, 16) for v in motif.split(", ")[:3]]
        assert flags & 2 and decorations == 0, motif  # no title bar, no frame
        assert flags & 1 and functions == 4, motif  # the window manager may only move it
        assert 'WM_NAME(STRING) = "Wakelantern"' in props
        assert "_NET_WM_ICON(CARDINAL) = \t\tIcon (32 x 32)" in props or "Icon (32 x 32)" in props
        assert "_NET_WM_STATE_SKIP_TASKBAR" not in state

        # The page sets the height; the width stays.
        for asked, got in [(50, 120), (300, 300), (1000, 720), (150, 150), (299, 299),
                           (119.6, 120), (720.4, 720)]:
            assert probe.call("resize_popover", {"height": asked})["ok"] is None
            wait_until(lambda: window.info()["height"] == got, message=f"height {got} for {asked}")
            assert window.info()["width"] == 300

        # WebKit's web process runs in its sandbox.
        procs = d.run(["ps", "-eo", "pid,ppid,comm"], check=True).stdout.split("\n")[1:]
        parent = {int(p): (int(pp), c) for p, pp, c in (l.split(None, 2) for l in procs if l)}
        web = [p for p, (_, c) in parent.items() if c.startswith("WebKitWebProces")]
        assert web, procs
        assert parent[parent[web[0]][0]][1] == "bwrap"

        # Losing the focus hides it.
        assert probe.call("plugin:window|is_focused")["ok"] is True
        panel = d.run(["xdotool", "search", "--onlyvisible", "--class", "xfce4-panel"],
                      check=True).stdout.split()
        d.run(["xdotool", "windowfocus", "--sync", panel[0]], check=True)
        wait_until(lambda: not window.shown(), message="the popover to hide on focus loss")
        # Escape in the page hides it too; the page stays loaded.
        app.host.activate("Open Wakelantern")
        wait_until(window.shown, message="the popover to show again")
        assert probe.call("hide_popover")["ok"] is None
        wait_until(lambda: not window.shown(), message="the popover to hide")
        assert len(probe.entries("ready")) == 1
        assert "CRITICAL" not in app.stop()


def test_the_hot_key_asks_the_page_to_confirm_while_commands_run(tmp_path):
    with desktop() as d, ProbePage(tmp_path / "page") as probe:
        app = App(d, probe_env(probe))
        go = d.root / "go"
        said = d.root / "wrapper.err"
        with open(said, "w") as err:
            wrapper = d.spawn([binary(), "sh", "-c", f"while [ ! -e {go} ]; do sleep 0.05; done"],
                              stderr=err)
        wait_until(lambda: app.status()["commands"], message="the wrapped command")

        # The popover's first show: the page loads after the request to
        # confirm and still hears it.
        d.run(["xdotool", "key", "ctrl+alt+c"], check=True)
        wait_until(Popover(d).shown, message="the popover to show")
        confirm = probe.wait_for(lambda es: [e for e in es if e["kind"] == "event"
                                             and e["event"] == "confirm-off"], "confirm-off")
        assert confirm[0]["payload"] is None
        assert len(probe.events("confirm-off")) == 1
        assert app.status()["active"] is True, "the hot key turned off instead of asking"

        # What the page does with it: turn off. The wrapper hears of it in
        # its own time; its command ends once it has.
        assert probe.call("command", {"request": {"cmd": "off"}})["ok"]["active"] is False
        wait_until(lambda: 'turned off in the app; "sh" keeps running' in said.read_text(),
                   message="the wrapper's notice")
        go.touch()
        assert wrapper.wait(timeout=60) == 0
        app.stop()


def test_a_hidden_popover_hears_only_the_newest_status_as_it_shows(tmp_path):
    with desktop() as d, ProbePage(tmp_path / "page") as probe:
        app = App(d, probe_env(probe))
        window = Popover(d)
        app.host.activate("Open Wakelantern")
        probe.ready()
        assert app.wl("on", "1h").returncode == 0
        left = lambda e: e["payload"]["remainingSeconds"] or 0  # noqa: E731
        # Once a second while it shows.
        probe.wait_for(lambda es: len({left(e) for e in probe.events("status")}) >= 3,
                       "three statuses of the running session")

        panel = d.run(["xdotool", "search", "--onlyvisible", "--class", "xfce4-panel"],
                      check=True).stdout.split()
        d.run(["xdotool", "windowfocus", "--sync", panel[0]], check=True)
        wait_until(lambda: not window.shown(), message="the popover to hide")
        # Three statuses go to the hidden window: the clock moves three times.
        # Followed on the tray's label, which each push reaches just before
        # the page: the command line's status is computed afresh and may be a
        # second ahead of the last push.
        hidden_at = app.status()["remainingSeconds"]
        wait_until(lambda: clock_seconds(app.host.label()) <= hidden_at - 3,
                   message="three seconds of the session while hidden")
        app.host.activate("Open Wakelantern")

        # The page says when it heard each one: a status sent before the hide
        # reaches it before it knows it is hidden, the one kept for the show
        # before it knows it is shown; later ones as shown, once the window
        # has told it so.
        def seen():
            statuses = probe.events("status")
            hidden = [i for i, e in enumerate(statuses) if e["visibility"] == "hidden"]
            if not hidden:
                return None
            shown = [i for i in range(hidden[0] + 1, len(statuses))
                     if statuses[i]["visibility"] == "visible"]
            return shown and (statuses, hidden[0], shown[0])
        statuses, at, shown = probe.wait_for(lambda es: seen(), "a status once shown again")
        kept, before = statuses[at], statuses[at - 1]
        # The newest at the show, not the one of the hide, and none between.
        assert before["visibility"] == "visible", statuses
        assert left(before) - left(kept) >= 3, statuses
        # Whatever came after it is newer still.
        assert all(left(e) < left(kept) for e in statuses[at + 1:shown + 1]), statuses
        assert "CRITICAL" not in app.stop()


def test_a_screenshot_of_the_open_popover():
    out = build_dir() / "desktop-screenshots"
    out.mkdir(exist_ok=True)
    with desktop() as d, RealPage(d) as page:
        assert page.app.wl("on", "1h").returncode == 0
        page.open()
        window = Popover(d)
        # The built-in page asks for its own height once it has drawn.
        wait_until(lambda: window.info()["height"] != 300,
                   message="the page to draw and size the popover")
        page.settle()
        d.screenshot(out / "popover-open.png")
        # Xvfb has no compositor: the see-through parts are painted, never
        # left black. The page's card ends above the popover's last row.
        info = window.info()
        corner = pixel(d, info["x"] + info["width"] - 2, info["y"] + info["height"] - 2)
        assert corner != (0, 0, 0)
        assert "CRITICAL" not in page.app.stop()
    assert (out / "popover-open.png").stat().st_size > 0


def pixel(d: Desktop, x: int, y: int):
    """The screen's colour at (x, y) as (red, green, blue)."""
    out = d.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                check=True).stdout
    return tuple(int(v) for v in re.search(r"\((\d+),(\d+),(\d+)", out).groups())


def test_without_a_display_the_application_is_not_built():
    with Desktop(session_bus=True) as d:
        r = d.run([binary()], timeout=60)
        assert (r.returncode, r.stderr) == (
            1, "error while building Wakelantern: cannot open the display\n")
