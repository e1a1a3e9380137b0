r"""The real application with its real, built page in the popover, driven as a
user drives it.

A test finds the page's elements by role and accessible name, as a person
with a screen reader would, and clicks them or types into them with real X
input (xdotool) into the WebKit window; it reads the texts the page shows
and takes pictures of the popover window.

Where the elements are comes from a small script of the test builds
(WL_TEST_PAGE_SCRIPT): after each change of the page it reports every
element that has a role (its accessible name, text, states and rectangle)
to a loopback server of the test, plus the page's paint timings, and it
answers the test's questions about what lies under a point. It only looks:
every click and key is an X event.

A click or a key acts only on a settled page: the state the test located the
element in has been drawn, the element stands where it was in the page's next
report, the window has the size the page lays itself out for and has not
moved, and the point to be clicked hits the element. The
window follows the page's height and a panel's rows, fonts and fields arrive
over several frames, more slowly on a loaded machine: a click at a rectangle
read a frame too early lands on whatever is there instead.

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
from .desktop import Desktop, replaced_text, text_of, wait_until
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
  let asked = 0;
  function snapshot() {
    queued = false;
    const main = document.querySelector("main");
    const shot = seq;
    // Called in the frame that draws this state: a frame later it is drawn.
    requestAnimationFrame(() => requestAnimationFrame(() => post({ kind: "drawn", shot })));
    post({
      kind: "snapshot", asked,
      text: main ? squash(main.innerText) : "",
      dark: matchMedia("(prefers-color-scheme: dark)").matches,
      platform: document.documentElement.getAttribute("data-platform"),
      scroll: { x: scrollX, y: scrollY },
      viewport: { width: innerWidth, height: innerHeight },
      hasFocus: document.hasFocus(),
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
  // The test's questions, one at a time over a long poll: what lies under a
  // point of the view now, or a fresh report, for what changes without a
  // mutation (a transition, a window resized).
  function hitAt(q) {
    const chain = [];
    for (let n = document.elementFromPoint(q.x, q.y); n; n = n.parentElement) {
      const e = element(n);
      if (e) chain.push(e);
    }
    return {
      kind: "hit", id: q.id,
      viewport: { width: innerWidth, height: innerHeight },
      hasFocus: document.hasFocus(), chain,
    };
  }
  async function answer() {
    for (;;) {
      try {
        const r = await fetch(SERVER + "/ask", { method: "POST", body: "" });
        const q = await r.json();
        if (q.kind === "hit") post(hitAt(q));
        else if (q.kind === "report") {
          asked = q.id;
          queue();
        }
      } catch (e) {
        // The test's server is gone or restarting: ask again a little later.
        await new Promise((done) => setTimeout(done, 1000));
      }
    }
  }
  addEventListener("load", () => {
    const n = performance.getEntriesByType("navigation")[0];
    post({ kind: "loaded", navigation: n ? n.toJSON() : null });
    answer();
  });
})();
"""


class Snapshot:
    """What the page showed at one moment: `text` (all of main's text),
    `dark`, `platform`, `viewport` {width, height}, `has_focus` (the view
    has the keyboard focus) and `elements`, each a dict with role, name, text,
    rect {x, y, width, height} (CSS pixels of the view), checked, pressed,
    expanded, disabled, value, focused."""

    def __init__(self, entry: dict):
        self.seq: int = entry["seq"]
        self.text: str = entry["text"]
        self.dark: bool = entry["dark"]
        self.platform: Optional[str] = entry["platform"]
        self.viewport: dict = entry["viewport"]
        self.has_focus: bool = entry["hasFocus"]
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
        return json.loads(replaced_text(self.support / "settings.json"))

    def stderr(self) -> str:
        return self.err_path.read_text(errors="replace")

    def token(self) -> str:
        return replaced_text(self.support / "ctl.token")

    def wait_restarted(self, token: str) -> None:
        """After an update: the same process now runs the installed program,
        which answers with a fresh token."""
        wait_until(lambda: text_of(self.support / "ctl.token") not in (None, token)
                   and (self.support / "ctl.sock").exists(),
                   timeout=120, message="the restarted program")

        def answer():
            r = self.wl("status", "--json")
            return r.returncode == 0 and json.loads(r.stdout)
        assert wait_until(answer, timeout=120, message="its answer")["ok"] is True
        assert self.proc.poll() is None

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
        self._questions: list[dict] = []
        self._asked = 0
        self._closing = False
        self.app: Optional[App] = None

    def __enter__(self) -> "RealPage":
        page = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if self.path == "/ask":
                    answer = json.dumps(page._next_question()).encode()
                else:
                    page._take(json.loads(body))
                    answer = b""
                try:
                    self.send_response(200 if answer else 204)
                    self.send_header("Access-Control-Allow-Origin", "*")
                    if answer:
                        self.send_header("Content-Type", "application/json")
                        self.send_header("Content-Length", str(len(answer)))
                    self.end_headers()
                    self.wfile.write(answer)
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
        with self._cond:
            self._closing = True
            self._cond.notify_all()
        self._server.shutdown()
        self._server.server_close()

    def _next_question(self) -> dict:
        """The page's long poll: the next question, once there is one."""
        with self._cond:
            while not self._questions and not self._closing:
                self._cond.wait(1.0)
            return self._questions.pop(0) if self._questions else {"kind": "none"}

    def _ask(self, kind: str, **args) -> int:
        with self._cond:
            self._asked += 1
            self._questions.append({"kind": kind, "id": self._asked, **args})
            self._cond.notify_all()
            return self._asked

    def _hit(self, x: float, y: float, timeout: float) -> Optional[dict]:
        """What the page has under the view's point (x, y) now: its answer,
        or None when none came in time (a page that was reloading meanwhile
        lost the question)."""
        qid = self._ask("hit", x=x, y=y)
        answer = self._until(lambda: next(
            (e for e in self._events if e["kind"] == "hit" and e["id"] == qid), None), timeout)
        if not answer:
            with self._cond:
                self._questions = [q for q in self._questions if q["id"] != qid]
        return answer

    def _until(self, predicate: Callable[[], object], timeout: float):
        """Waits up to `timeout` for `predicate`, checked after each report of
        the page; returns its last value."""
        end = time.monotonic() + timeout
        with self._cond:
            while not (value := predicate()) and (left := end - time.monotonic()) > 0:
                self._cond.wait(left)
            return value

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

    def drawn(self, snapshot: Snapshot) -> bool:
        """Whether the state of `snapshot` (or a later one) is on the screen."""
        return any(e["shot"] >= snapshot.seq for e in self.events("drawn"))

    def _fits_window(self, snapshot: Snapshot) -> Optional[dict]:
        """The window, when it has the size the page laid `snapshot` out
        for; None while it is still being resized."""
        w = self.window()
        size = (snapshot.viewport["width"], snapshot.viewport["height"])
        return w if (w["width"], w["height"]) == size else None

    def settle(self, timeout: float = 60) -> dict:
        """Waits until the page's latest state is on the screen, in a window
        of the size it was laid out for; returns the window."""
        def settled():
            s = self.snapshot()
            return s and self.drawn(s) and self._fits_window(s)
        return wait_until(settled, timeout, "the page's latest state drawn in its window")

    def screenshot(self, path: Path) -> Path:
        """The popover window alone, as a PNG, once it has settled."""
        self.d.run(["import", "-window", self.settle()["id"], str(path)], timeout=60, check=True)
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

    def _settled(self, role: Optional[str], name, states: dict, timeout: float) -> dict:
        """Waits until the element stands still where the page draws it and
        leaves the pointer on its middle: the state it was found in has been
        drawn, the window has the size the page laid itself out for, and
        once the pointer is there the page reports the element at the same
        place and the element (or one of its descendants) under the pointer,
        in a window that has not changed. Otherwise it asks the page for a
        fresh report and locates the element again. Returns the element."""
        what = f"a {role or 'element'} named {name!r} {states or ''}"
        end = time.monotonic() + timeout
        why = "never found"
        while (left := end - time.monotonic()) > 0:
            s = self.wait_for(lambda s: s.find(role, name, **states) and s, what, left)
            e = s.find(role, name, **states)
            why = self._unsettled(s, e, min(15.0, max(end - time.monotonic(), 0.1)))
            if why is None:
                return e
            self._refresh(min(5.0, max(end - time.monotonic(), 0)))
        raise AssertionError(f"timed out after {timeout:g} s waiting for {what} to settle; "
                             f"last: {why}")

    def _unsettled(self, s: Snapshot, e: dict, timeout: float) -> Optional[str]:
        """Why the element `e` of the snapshot `s` cannot be clicked yet, or
        None when it can: the pointer is then on its middle."""
        if not self._until(lambda: self.drawn(s), timeout):
            return "its state was not drawn"
        w = self._fits_window(s)
        if not w:
            return f"the window is not {s.viewport['width']}x{s.viewport['height']}"
        x, y = _middle(e)
        self.d.pointer_to(w["x"] + x, w["y"] + y)
        hit = self._hit(x, y, timeout)
        if hit is None:
            return "the page did not answer what lies under the pointer"
        if hit["viewport"] != s.viewport or self.window() != w:
            return "the window changed meanwhile"
        if not any(c["role"] == e["role"] and c["name"] == e["name"] and c["rect"] == e["rect"]
                   for c in hit["chain"]):
            top = hit["chain"][0] if hit["chain"] else None
            return f"the point hits {top and (top['role'], top['name'])!r} instead"
        return None

    def click(self, role: Optional[str] = None, name=None, timeout: float = 60,
              **states) -> dict:
        """Clicks the element (waited for until it has settled, see
        `_settled`) with the pointer, once; returns it as it was before the
        click."""
        e = self._settled(role, name, states, timeout)
        self.d.run(["xdotool", "click", "1"], check=True)
        return e

    def focus(self, role: Optional[str] = None, name=None, timeout: float = 60) -> None:
        """Waits until keys typed now reach the page: its window has the
        keyboard focus, the view has it within the window and, when an
        element is named, that element has it."""
        what = f"the focus in the {role} named {name!r}" if role or name else "the page's focus"

        def focused():
            s = self.snapshot()
            if not (s and s.has_focus) or (role or name) and not s.find(role, name, focused=True):
                return False
            return self._x_focus() == int(self.window()["id"], 16)
        wait_until(focused, timeout, what)

    def type(self, role: Optional[str], name, text: str, timeout: float = 60) -> None:
        """Types the text into the field with the keyboard. A field without
        the focus is clicked into first; one that has it keeps its caret
        where it is. No key goes out before the field has the focus."""
        s = self.wait_for(lambda s: s.find(role, name) and s, f"a {role} named {name!r}", timeout)
        if not (s.find(role, name, focused=True) and s.has_focus):
            self.click(role, name, timeout=timeout)
        self.focus(role, name, timeout)
        self.d.run(["xdotool", "type", "--delay", "10", text], check=True)

    def press(self, *keys: str, timeout: float = 60) -> None:
        """Presses keys (xdotool names: "Escape", "Return", "ctrl+a") in the
        page, once it has the focus."""
        self.focus(timeout=timeout)
        self.d.run(["xdotool", "key", *keys], check=True)

    def _refresh(self, timeout: float) -> None:
        """Asks the page for a fresh report and waits up to `timeout` for it."""
        qid = self._ask("report")
        self._until(lambda: self._latest["asked"] >= qid, timeout)

    def _x_focus(self) -> int:
        """The X window that has the keyboard focus."""
        return int(self.d.run(["xdotool", "getwindowfocus"], check=True).stdout.strip())

    def key(self, *keys: str) -> None:
        """Presses keys (xdotool names) wherever the keyboard's focus is: for
        the desktop's global shortcuts. Keys meant for the page: `press`."""
        self.d.run(["xdotool", "key", *keys], check=True)


def _middle(element: dict) -> tuple[int, int]:
    """The point at the middle of an element, in the view's pixels."""
    r = element["rect"]
    return int(r["x"] + r["width"] / 2), int(r["y"] + r["height"] / 2)
