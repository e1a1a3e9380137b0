r"""The real application with its real, built page in the popover, driven as a
user drives it.

A test finds the page's elements by role and accessible name, as a person
with a screen reader would, and clicks them or types into them with real X
input (xdotool) into the WebKit window; it reads the texts the page shows
and takes pictures of the popover window.

Where the elements are comes from a small script of the test builds
(WL_TEST_PAGE_SCRIPT): after each change of the page it reports every
element that has a role (its accessible name, text, states and rectangle)
to a loopback server of the test, plus the page's paint timings. It only
looks: every click and key is an X event.

    with Desktop(screensaver=True, notifications=True, panel=True) as d, \
            RealPage(d, settings={"signup": "skipped"}) as page:
        page.open()                      # from the tray menu
        page.wait_text(r"\bOff\b")
        page.click("button", "2 hours")  # the chip "2h"
        page.find("switch", "Keep awake", checked=True)
"""

from __future__ import annotations

import json
import re
import signal
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable, Optional

from .build import binary
from .desktop import Desktop, wait_until
from .tray_host import Host

# The script the web view runs in the page, after the bridge, before the
# page's own scripts. Roles and names follow the usual accessibility mapping,
# far enough for this page: an explicit role first, then the element's own;
# aria-labelledby, aria-label, a form field's label, then the text inside for
# the roles that take their name from it.
_SCRIPT = r"""
(() => {
  const SERVER = %(server)s;
  let seq = 0;
  const post = (entry) => {
    entry.seq = seq++;
    // text/plain: a simple request, no preflight.
    fetch(SERVER + "/report", { method: "POST", body: JSON.stringify(entry) }).catch(() => {});
  };
  const INPUT_ROLES = { checkbox: "checkbox", radio: "radio", range: "slider", button: "button",
                        submit: "button", reset: "button", search: "searchbox" };
  const TAG_ROLES = {
    BUTTON: "button", MAIN: "main", NAV: "navigation", FOOTER: "contentinfo", HEADER: "banner",
    H1: "heading", H2: "heading", H3: "heading", H4: "heading", H5: "heading", H6: "heading",
    PROGRESS: "progressbar", UL: "list", OL: "list", LI: "listitem", TEXTAREA: "textbox",
    SELECT: "combobox", DIALOG: "dialog", FORM: "form", P: "paragraph", TIME: "time",
  };
  const FROM_CONTENT = new Set(["button", "link", "switch", "checkbox", "radio", "heading", "tab",
    "menuitem", "option", "listitem", "cell", "tooltip", "paragraph", "time", "status", "alert"]);
  const squash = (s) => (s || "").replace(/\s+/g, " ").trim();
  function roleOf(e) {
    const explicit = e.getAttribute("role");
    if (explicit) return explicit.split(" ")[0];
    if (e.tagName === "A") return e.hasAttribute("href") ? "link" : null;
    if (e.tagName === "INPUT") return e.type === "hidden" ? null : INPUT_ROLES[e.type] || "textbox";
    if (e.tagName === "SECTION") return e.hasAttribute("aria-label") ? "region" : null;
    return TAG_ROLES[e.tagName] || null;
  }
  function nameOf(e, role) {
    const by = e.getAttribute("aria-labelledby");
    if (by) {
      return squash(by.split(/\s+/).map((id) => {
        const l = document.getElementById(id);
        return l ? l.innerText || l.textContent : "";
      }).join(" "));
    }
    const label = e.getAttribute("aria-label");
    if (label) return squash(label);
    if (e.labels && e.labels.length) return squash(e.labels[0].innerText);
    if (FROM_CONTENT.has(role)) return squash(e.innerText || e.textContent);
    return squash(e.getAttribute("title") || e.getAttribute("placeholder") || "");
  }
  function hidden(e) {
    for (let n = e; n && n.nodeType === 1; n = n.parentElement) {
      if (n.getAttribute("aria-hidden") === "true" || n.hidden) return true;
    }
    const style = getComputedStyle(e);
    return style.display === "none" || style.visibility === "hidden";
  }
  const flag = (e, attr, prop) => {
    const a = e.getAttribute(attr);
    if (a === "true" || a === "mixed") return a === "true" ? true : "mixed";
    if (a === "false") return false;
    return prop in e && typeof e[prop] === "boolean" ? e[prop] : null;
  };
  function element(e) {
    const role = roleOf(e);
    if (!role || hidden(e)) return null;
    const r = e.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) return null;
    return {
      role, name: nameOf(e, role), text: squash(e.innerText),
      rect: { x: r.x, y: r.y, width: r.width, height: r.height },
      checked: flag(e, "aria-checked", "checked"),
      pressed: flag(e, "aria-pressed", "__none__"),
      expanded: flag(e, "aria-expanded", "__none__"),
      disabled: e.disabled === true || e.getAttribute("aria-disabled") === "true" ||
        e.hasAttribute("data-disabled"),
      value: "value" in e && typeof e.value === "string" && e.tagName !== "BUTTON" &&
        e.tagName !== "LI" ? e.value : e.getAttribute("aria-valuenow"),
      focused: document.activeElement === e,
    };
  }
  let queued = false;
  function snapshot() {
    queued = false;
    const main = document.querySelector("main");
    const shot = seq;
    // Called in the frame that draws this state: a frame later it is drawn.
    requestAnimationFrame(() => requestAnimationFrame(() => post({ kind: "drawn", shot })));
    post({
      kind: "snapshot",
      text: main ? squash(main.innerText) : "",
      dark: matchMedia("(prefers-color-scheme: dark)").matches,
      platform: document.documentElement.getAttribute("data-platform"),
      scroll: { x: scrollX, y: scrollY },
      elements: Array.from(document.body ? document.body.querySelectorAll("*") : [])
        .map(element).filter(Boolean),
    });
  }
  const queue = () => {
    if (!queued) {
      queued = true;
      requestAnimationFrame(snapshot);
    }
  };
  // The first frame that shows the main switch: the status is on the screen.
  let statusSeen = false;
  function watchStatus() {
    if (statusSeen || !document.querySelector("main [role=switch]")) return;
    statusSeen = true;
    const inDom = performance.now();
    requestAnimationFrame((frame) => post({ kind: "status-painted", inDom, frame }));
  }
  new MutationObserver(() => {
    watchStatus();
    queue();
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  for (const type of ["input", "focusin", "focusout", "resize", "scroll"]) {
    addEventListener(type, queue, true);
  }
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) post({ kind: "paint", name: e.name, startTime: e.startTime });
    }).observe({ type: "paint", buffered: true });
  } catch (e) {
    post({ kind: "paint-unsupported", error: String(e) });
  }
  addEventListener("load", () => {
    const n = performance.getEntriesByType("navigation")[0];
    post({ kind: "loaded", navigation: n ? n.toJSON() : null });
  });
})();
"""


class Snapshot:
    """What the page showed at one moment: `text` (all of main's text),
    `dark`, `platform` and `elements`, each a dict with role, name, text,
    rect {x, y, width, height} (CSS pixels of the view), checked, pressed,
    expanded, disabled, value, focused."""

    def __init__(self, entry: dict):
        self.seq: int = entry["seq"]
        self.text: str = entry["text"]
        self.dark: bool = entry["dark"]
        self.platform: Optional[str] = entry["platform"]
        self.elements: list[dict] = entry["elements"]

    def all(self, role: Optional[str] = None, name=None, **states) -> list[dict]:
        """The elements with this role and name (a string matches exactly, a
        compiled pattern by search) and these states."""
        def fits(e):
            if role is not None and e["role"] != role:
                return False
            if isinstance(name, re.Pattern):
                if not name.search(e["name"]):
                    return False
            elif name is not None and e["name"] != name:
                return False
            return all(e.get(k) == v for k, v in states.items())
        return [e for e in self.elements if fits(e)]

    def find(self, role: Optional[str] = None, name=None, **states) -> Optional[dict]:
        """The one element that fits, or None (more than one fails)."""
        found = self.all(role, name, **states)
        assert len(found) <= 1, f"{len(found)} elements fit {role} {name!r}: {found}"
        return found[0] if found else None


class App:
    """The application, started in a desktop, and its tray item (`host`;
    None with `item=False`, for a desktop without a StatusNotifier host)."""

    def __init__(self, d: Desktop, env: Optional[dict] = None,
                 settings: Optional[dict] = None, program: Optional[str] = None,
                 item: bool = True):
        self.d = d
        self.support = d.config / "app.marrowby.wakelantern"
        if settings is not None:
            self.support.mkdir(parents=True, exist_ok=True)
            (self.support / "settings.json").write_text(json.dumps(settings))
        self.err_path = d.logs / f"app-{time.monotonic_ns()}.log"
        self.proc = d.spawn([program or binary()], env=env or {}, stdout=subprocess.DEVNULL,
                            stderr=open(self.err_path, "wb"))
        self.host = Host(d).find_item() if item else None

    def wl(self, *args, timeout: float = 60):
        return self.d.run([binary(), *args], timeout=timeout)

    def status(self) -> dict:
        r = self.wl("status", "--json")
        assert r.returncode == 0, r.stderr
        return json.loads(r.stdout)["status"]

    def settings(self) -> dict:
        return json.loads((self.support / "settings.json").read_text())

    def stderr(self) -> str:
        return self.err_path.read_text(errors="replace")

    def stop(self) -> str:
        self.proc.send_signal(signal.SIGTERM)
        assert self.proc.wait(timeout=60) == 0, self.stderr()
        return self.stderr()


class RealPage:
    """The application (`app`) showing the built page; see the module's
    documentation. `dark` starts it under a dark GTK theme, which the web
    view hands to the page as its preferred colour scheme. `settings` is
    written to settings.json before the application starts (for example
    {"signup": "skipped"}: no sign-up invitation pushes the page down).
    `program` runs another copy of the executable than the build's own (a
    scratch copy that an update replaces). `item=False`: the desktop has no
    StatusNotifier host to find the tray item in."""

    def __init__(self, d: Desktop, *, dark: bool = False, settings: Optional[dict] = None,
                 env: Optional[dict] = None, program: Optional[str] = None,
                 item: bool = True):
        self.d = d
        self._program = program
        self._dark = dark
        self._settings = settings
        self._env = dict(env or {})
        self._item = item
        self._cond = threading.Condition()
        self._latest: Optional[dict] = None
        self._events: list[dict] = []
        self.app: Optional[App] = None

    def __enter__(self) -> "RealPage":
        page = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                page._take(json.loads(body))
                try:
                    self.send_response(204)
                    self.send_header("Access-Control-Allow-Origin", "*")
                    self.end_headers()
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the application quit

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        server = f"http://127.0.0.1:{self._server.server_address[1]}"
        script = self.d.root / "page-seam.js"
        script.write_text(_SCRIPT % {"server": json.dumps(server)})
        env = {"WL_TEST_PAGE_SCRIPT": str(script), **self._env}
        if self._dark:
            env["GTK_THEME"] = "Adwaita:dark"
        self.app = App(self.d, env, self._settings, self._program, self._item)
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()

    def _take(self, entry: dict) -> None:
        with self._cond:
            if entry["kind"] == "snapshot":
                if self._latest is None or entry["seq"] > self._latest["seq"]:
                    self._latest = entry
            else:
                self._events.append(entry)
            self._cond.notify_all()

    # -- the window ------------------------------------------------------------

    def open(self, timeout: float = 60) -> Snapshot:
        """Opens the popover from the tray menu, as a user does, and waits
        until it shows the page's status."""
        self.app.host.activate("Open Wakelantern")
        wait_until(self.shown, timeout, "the popover to show")
        return self.wait_for(lambda s: s.find("switch", "Keep awake") and s,
                             "the page's status", timeout)

    def window_id(self) -> Optional[str]:
        tree = self.d.run(["xwininfo", "-root", "-tree"], check=True).stdout
        # By its width too: the XEmbed tray icon has the same name and class.
        ids = re.findall(r'^\s+(0x[0-9a-f]+) "Wakelantern": \(.*\)  300x', tree, re.M)
        return ids[0] if len(ids) == 1 else None

    def window(self) -> dict:
        """x, y, width, height (of the screen) and state of the popover."""
        wid = wait_until(self.window_id, message="the popover window")
        out = self.d.run(["xwininfo", "-id", wid], check=True).stdout
        field = lambda name: re.search(rf"{name}:\s+(\S+)", out).group(1)  # noqa: E731
        return {"id": wid, "x": int(field("Absolute upper-left X")),
                "y": int(field("Absolute upper-left Y")), "width": int(field("Width")),
                "height": int(field("Height")), "state": field("Map State")}

    def shown(self) -> bool:
        return self.window()["state"] == "IsViewable"

    def screenshot(self, path: Path) -> Path:
        """The popover window alone, as a PNG, once the page's latest state
        is on the screen."""
        latest = self.snapshot().seq
        wait_until(lambda: any(e["shot"] >= latest for e in self.events("drawn")),
                   message="the page's latest state to be drawn")
        self.d.run(["import", "-window", self.window()["id"], str(path)], timeout=60, check=True)
        return path

    # -- what the page shows -----------------------------------------------------

    def snapshot(self) -> Optional[Snapshot]:
        with self._cond:
            return Snapshot(self._latest) if self._latest else None

    def wait_for(self, predicate: Callable[[Snapshot], object], message: str,
                 timeout: float = 60):
        """Waits until the page shows something `predicate` accepts; returns
        what it returned."""
        def check():
            s = self.snapshot()
            return predicate(s) if s else None
        try:
            return wait_until(check, timeout, message)
        except AssertionError as e:
            s = self.snapshot()
            raise AssertionError(f"{e}\nthe page shows: {s.text if s else None!r}") from None

    def wait_text(self, pattern: str, timeout: float = 60) -> Snapshot:
        """Waits until main's text matches the regular expression."""
        return self.wait_for(lambda s: s if re.search(pattern, s.text) else None,
                             f"the page to show {pattern!r}", timeout)

    def find(self, role: Optional[str] = None, name=None, timeout: float = 60, **states) -> dict:
        """Waits for the element and returns it."""
        return self.wait_for(lambda s: s.find(role, name, **states),
                             f"a {role or 'element'} named {name!r} {states or ''}", timeout)

    def events(self, kind: str) -> list[dict]:
        with self._cond:
            return [e for e in self._events if e["kind"] == kind]

    def wait_event(self, kind: str, timeout: float = 60) -> dict:
        return wait_until(lambda: next(iter(self.events(kind)), None), timeout,
                          f"the page's {kind} report")

    # -- acting as the user ------------------------------------------------------

    def point_of(self, element: dict) -> tuple[int, int]:
        """The screen point at the middle of an element."""
        w = self.window()
        r = element["rect"]
        return (w["x"] + int(r["x"] + r["width"] / 2), w["y"] + int(r["y"] + r["height"] / 2))

    def click(self, role: Optional[str] = None, name=None, **states) -> dict:
        """Clicks the element (waited for) with the pointer; returns it as it
        was before the click."""
        e = self.find(role, name, **states)
        x, y = self.point_of(e)
        self.d.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)
        return e

    def type(self, role: Optional[str], name, text: str) -> None:
        """Clicks into the field, then types the text with the keyboard."""
        self.click(role, name)
        self.find(role, name, focused=True)
        self.d.run(["xdotool", "type", "--delay", "10", text], check=True)

    def key(self, *keys: str) -> None:
        """Presses keys (xdotool names: "Escape", "Return", "ctrl+a")."""
        self.d.run(["xdotool", "key", *keys], check=True)
