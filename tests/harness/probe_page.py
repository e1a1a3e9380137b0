"""A probe page for the popover: a page of the tests that the real
application shows in its real web view (through the test builds' page-folder
seam), which calls whatever the test asks through the page bridge and reports
every answer and event to a small HTTP server of the test on loopback.

Every report carries the page's own sequence number, taken when the page saw
it, so a test can tell in which order answers and events reached the page;
the page sends its reports one after another, so they also arrive in that
order and a report that has arrived has every earlier one before it.
"""

from __future__ import annotations

import json
import queue
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable, Optional

from .desktop import wait_until

_INDEX = """<!doctype html>
<html lang="en">
<head><meta charset="UTF-8"><title>probe</title>
<script type="module" src="/probe.js"></script></head>
<body style="margin:0"><div id="root" style="background:#2a7;height:100%">probe</div></body>
</html>
"""

_SCRIPT = """
const SERVER = %(server)s;
const LISTEN = %(listen)s;
const shell = window.__wakelantern__;
let seq = 0;
let posted = Promise.resolve();
function log(entry) {
  entry.seq = seq++;
  // One report at a time, each sent once the server has taken the one
  // before: reports reach it in the order the page made them, so a test that
  // has seen a report has seen every earlier one too.
  // text/plain: a simple request, no preflight.
  const body = JSON.stringify(entry);
  posted = posted.then(() => fetch(SERVER + "/log", { method: "POST", body }).catch(() => {}));
  return posted;
}
// The page's own side, beside the shell's commands.
const local = {
  __open: (args) => window.open(args.url) === null,
  __notify: (args) => {
    new Notification(args.title, { body: args.body });
    return Notification.permission;
  },
  __request_permission: () => Notification.requestPermission(),
  // A frame in the page: "src" (an address), "data", "blob" or "srcdoc"
  // (of args.html), or "navigated" (a frame of the page's own /sub.html, once
  // loaded sent to args.url). Answers once the frame is in the document.
  __frame: (args) => new Promise((done) => {
    const frame = document.createElement("iframe");
    if (args.kind === "navigated") {
      frame.addEventListener("load", () => {
        frame.contentWindow.location.href = args.url;
        done(null);
      }, { once: true });
      frame.src = "/sub.html";
    } else if (args.kind === "srcdoc") {
      frame.srcdoc = args.html;
    } else if (args.kind === "blob") {
      frame.src = URL.createObjectURL(new Blob([args.html], { type: "text/html" }));
    } else if (args.kind === "data") {
      frame.src = "data:text/html;charset=utf-8," + encodeURIComponent(args.html);
    } else {
      frame.src = args.url;
    }
    document.body.appendChild(frame);
    if (args.kind !== "navigated") done(null);
  }),
  // What each frame shows, in the order they were made: its address and its
  // text, or what reading them threw (another origin's document).
  __frames: () => Array.from(document.querySelectorAll("iframe"), (frame) => {
    const read = (get) => {
      try {
        return get();
      } catch (e) {
        return "threw " + e.name;
      }
    };
    return { href: read(() => frame.contentWindow.location.href),
             text: read(() => frame.contentDocument.body.innerText) };
  }),
  __fetch: (args) =>
    fetch(args.path).then(async (r) => {
      const bytes = await r.arrayBuffer();
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
      return {
        status: r.status,
        headers: Object.fromEntries(r.headers.entries()),
        length: bytes.byteLength,
        sha256: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""),
      };
    }),
};
function run(call) {
  const sent = seq++;
  if (call.cmd in local) {
    Promise.resolve(local[call.cmd](call.args)).then(
      (value) => log({ kind: "reply", call: call.id, sent, ok: value }),
      (error) => log({ kind: "reply", call: call.id, sent, err: String(error) }));
    return;
  }
  let answer;
  try {
    answer = shell.invoke(call.cmd, call.args);
  } catch (e) {
    log({ kind: "reply", call: call.id, sent, threw: String(e) });
    return;
  }
  answer.then(
    (value) => log({ kind: "reply", call: call.id, sent, ok: value === undefined ? null : value }),
    (error) => log({ kind: "reply", call: call.id, sent, err: error, type: typeof error }));
}
async function loop() {
  for (;;) {
    let r;
    try {
      r = await fetch(SERVER + "/next");
    } catch (e) {
      await new Promise((done) => setTimeout(done, 200));
      continue;
    }
    if (r.status === 200) run(await r.json());
  }
}
(async () => {
  for (const event of LISTEN) {
    const handler = shell.callback((m) => log({ kind: "event", event: m.event, id: m.id, payload: m.payload,
                                                visibility: document.visibilityState }));
    try {
      const id = await shell.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler });
      log({ kind: "listening", event, id });
    } catch (e) {
      log({ kind: "refused", event, err: e, type: typeof e });
    }
  }
  log({ kind: "ready", origin: location.origin, bridge: Object.keys(shell).sort() });
  loop();
})();
"""


class ProbePage:
    """The probe's files (for WL_TEST_PAGE_DIR) and its server. `remote_url`
    is the same probe served by the test's server, another origin (for
    WL_TEST_PAGE_URL)."""

    def __init__(self, folder: Path, listen=("status", "confirm-off")):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self._calls: "queue.Queue[dict]" = queue.Queue()
        self._next_id = 1
        self._entries: list = []
        self.requested: list[str] = []  # the paths asked of the server, in order
        self._cond = threading.Condition()
        probe = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _send(self, status, body=b"", kind="text/plain"):
                try:
                    self.send_response(status)
                    self.send_header("Access-Control-Allow-Origin", "*")
                    self.send_header("Content-Type", kind)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the page went away (hidden for good, or the app quit)

            def do_GET(self):
                with probe._cond:
                    probe.requested.append(self.path)
                if self.path == "/next":
                    try:
                        call = probe._calls.get(timeout=10)
                    except queue.Empty:
                        return self._send(204)
                    return self._send(200, json.dumps(call).encode(), "application/json")
                files = {"/remote.html": ("index.html", "text/html"),
                         "/probe.js": ("probe.js", "text/javascript")}
                if self.path in files:
                    name, kind = files[self.path]
                    return self._send(200, (probe.folder / name).read_bytes(), kind)
                page = probe.folder / self.path.lstrip("/")
                if self.path.endswith(".html") and "/" not in self.path[1:] and page.exists():
                    return self._send(200, page.read_bytes(), "text/html")
                self._send(404)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with probe._cond:
                    probe._entries.append(json.loads(body))
                    probe._cond.notify_all()
                self._send(204)

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.origin = f"http://127.0.0.1:{self._server.server_address[1]}"
        self.remote_url = self.origin + "/remote.html"
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        (self.folder / "index.html").write_text(_INDEX)
        (self.folder / "probe.js").write_text(
            _SCRIPT % {"server": json.dumps(self.origin), "listen": json.dumps(list(listen))})

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- what the page reported ---------------------------------------------------

    def entries(self, kind: Optional[str] = None) -> list:
        """The reports so far in the order the page made them."""
        with self._cond:
            entries = sorted(self._entries, key=lambda e: e["seq"])
        return [e for e in entries if kind is None or e["kind"] == kind]

    def wait_for(self, predicate: Callable[[list], object], message: str, timeout: float = 60):
        return wait_until(lambda: predicate(self.entries()), timeout, message)

    def ready(self, timeout: float = 60) -> dict:
        return self.wait_for(lambda es: next((e for e in es if e["kind"] == "ready"), None),
                             "the probe page to load", timeout)

    def events(self, name: str) -> list:
        return [e for e in self.entries("event") if e["event"] == name]

    # -- calls --------------------------------------------------------------------

    def send(self, cmd: str, args=None) -> int:
        """Asks the page to call `cmd`; returns the call's id. Besides the
        shell's commands: "__open" {url} (whether window.open gave null),
        "__notify" {title, body} (a page notification; Notification.permission),
        "__request_permission" (what Notification.requestPermission gave),
        "__fetch" {path} (the page's own request: status, headers, length and
        the SHA-256 of the body), "__frame" {kind, url, html} (a frame in the
        page; see the script) and "__frames" (each frame's address and text).
        The server also serves the folder's .html files, as another origin."""
        call_id = self._next_id
        self._next_id += 1
        self._calls.put({"id": call_id, "cmd": cmd, "args": {} if args is None else args})
        return call_id

    def answer(self, call_id: int, timeout: float = 60) -> dict:
        return self.wait_for(
            lambda es: next((e for e in es if e["kind"] == "reply" and e["call"] == call_id), None),
            f"the answer to call {call_id}", timeout)

    def call(self, cmd: str, args=None, timeout: float = 60) -> dict:
        """The page's answer: {"ok": value} or {"err": text, "type": ...}."""
        return self.answer(self.send(cmd, args), timeout)
