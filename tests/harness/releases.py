"""Loopback HTTPS services for end-to-end tests, with what they need: a
certificate authority made by openssl, minisign keys, the package of the
build's own files, and a scratch copy of the program to update.

`ReleaseServer` serves the update manifest and packages; `UsageService`
stands in for the maker's usage service and records what it is sent. Both
listen on a free port of 127.0.0.1 and shake hands with each connection in
that connection's own thread."""

from __future__ import annotations

import base64
import json
import platform
import shutil
import socket
import ssl
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

from .build import build_dir

# The program: the executable and the modules it loads.
FILES = ("wakelantern", "wakelantern-desktop.so", "wakelantern-awake.so",
         "wakelantern-webview.so")
# Beside them once anything has changed them: the lock of such changes.
LOCK = ".wakelantern.lock"
# Appended to a scratch copy: the old program still runs, and stays
# distinguishable from the new one, which is the build itself.
OLD_MARK = b"\nthe old build\n"
MANIFEST = "/wakelantern/latest.json"
PACKAGE = "/p/0.4.0.tar"


def run(*args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Authority:
    """A certificate authority and one certificate it issued for 127.0.0.1."""

    def __init__(self, folder: Path, name: str):
        self.cert = folder / f"{name}-ca.pem"
        self.server_cert = folder / f"{name}-server.pem"
        self.server_key = folder / f"{name}-server.key"
        ca_key = folder / f"{name}-ca.key"
        csr = folder / f"{name}.csr"
        ext = folder / f"{name}.ext"
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run("openssl", "req", "-x509", *ec, "-days", "2", "-subj", f"/CN={name} test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign",
            "-keyout", str(ca_key), "-out", str(self.cert))
        run("openssl", "req", *ec, "-subj", "/CN=127.0.0.1",
            "-keyout", str(self.server_key), "-out", str(csr))
        ext.write_text("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                       "extendedKeyUsage=serverAuth\n")
        run("openssl", "x509", "-req", "-in", str(csr), "-CA", str(self.cert),
            "-CAkey", str(ca_key), "-CAcreateserial", "-days", "2", "-extfile", str(ext),
            "-out", str(self.server_cert))


class Key:
    """A minisign key pair without a password."""

    def __init__(self, folder: Path, name: str):
        self.public = folder / f"{name}.pub"
        self.secret = folder / f"{name}.key"
        run("minisign", "-G", "-f", "-W", "-p", str(self.public), "-s", str(self.secret))

    def base64(self) -> str:
        return base64.b64encode(self.public.read_bytes()).decode()

    def sign(self, file: Path, trusted: str) -> str:
        sig = file.with_name(file.name + ".minisig")
        run("minisign", "-S", "-s", str(self.secret), "-m", str(file), "-x", str(sig),
            "-t", trusted)
        return sig.read_text()


def make_kit(folder: Path) -> dict:
    """Two authorities, two keys, and the package of the build's own files."""
    for tool in ("openssl", "minisign", "tar"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is needed for these tests", pytrace=False)
    package = folder / "wakelantern-0.4.0.tar"
    run("tar", "--format=ustar", "-C", str(build_dir()), "-cf", str(package), *FILES)
    return {
        "folder": folder,
        "ca": Authority(folder, "ours"),
        "other_ca": Authority(folder, "theirs"),
        "key": Key(folder, "release"),
        "other_key": Key(folder, "other"),
        "package": package,
    }


def mark_old(files: dict) -> None:
    """Marks each of the build's files at its place in `files` (name: path)
    as the old program."""
    for name, target in files.items():
        target.write_bytes((build_dir() / name).read_bytes() + OLD_MARK)
        target.chmod(0o755)


def scratch_copy(app_dir: Path) -> Path:
    """The build's files, marked as the old program, in `app_dir`; returns
    the executable."""
    app_dir.mkdir(parents=True, exist_ok=True)
    mark_old({name: app_dir / name for name in FILES})
    return app_dir / "wakelantern"


def installed_copy(prefix: Path) -> dict:
    """The program laid out under `prefix` by the project's own install step
    (`cmake --install`: the executable in bin/, the modules in
    lib/wakelantern/), marked as the old program; gives each file's path by
    name."""
    run("cmake", "--install", str(build_dir()), "--prefix", str(prefix))
    files = {}
    for path in prefix.rglob("*"):
        if path.is_file() and path.name in FILES:
            files[path.name] = path
    assert sorted(files) == sorted(FILES), f"cmake --install laid out {sorted(files)}"
    assert files["wakelantern"].parent != files["wakelantern-desktop.so"].parent, \
        "the installed layout keeps the modules apart from the executable"
    mark_old(files)
    return files


def built() -> dict:
    return {name: (build_dir() / name).read_bytes() for name in FILES}


def old() -> dict:
    return {name: data + OLD_MARK for name, data in built().items()}


class LoopbackHttps:
    """An HTTPS server on a free loopback port, answering with `handler`."""

    def __init__(self, authority: Authority, handler):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(authority.server_cert, authority.server_key)

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def finish_request(self, request, client_address):
                # The handshake in the connection's own thread: a client that
                # never speaks must not hold up every other one.
                request.settimeout(60)
                try:
                    tls = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                with tls:
                    handler(tls, client_address, self)

        self.httpd = Server(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def origin(self) -> str:
        return f"https://127.0.0.1:{self.httpd.server_address[1]}"

    def url(self, path: str) -> str:
        return self.origin() + path

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class _Quiet(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass


class ReleaseServer(LoopbackHttps):
    """Serves what the test put at a path, whole, cut short (the connection
    closes half-way) or stalled ("stall": the first 1000 bytes, "stall-half":
    half of it, then nothing until `release` is set), and counts the
    requests for each path."""

    def __init__(self, authority: Authority):
        self.files, self.modes, self.counts = {}, {}, {}
        self.release = threading.Event()
        server = self

        class Handler(_Quiet):
            def do_GET(self):
                server.counts[self.path] = server.counts.get(self.path, 0) + 1
                body = server.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                mode = server.modes.get(self.path, "whole")
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if mode == "whole":
                    self.wfile.write(body)
                elif mode == "cut":
                    self.wfile.write(body[:len(body) // 2])
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
                elif mode in ("stall", "stall-half"):
                    self.wfile.write(body[:1000] if mode == "stall" else body[:len(body) // 2])
                    self.wfile.flush()
                    server.release.wait(300)
                self.close_connection = True

        super().__init__(authority, Handler)

    def publish(self, kit: dict, *, key: Key | None = None,
                trusted: str = "wakelantern 0.4.0 linux-{cpu}", served: bytes | None = None,
                host: "ReleaseServer | None" = None, mode: str = "whole",
                notes: str | None = "Faster start-up.") -> None:
        """Release 0.4.0 of the kit's package: the manifest here, the package
        on `host` (this server unless given)."""
        package = kit["package"]
        signature = (key or kit["key"]).sign(package, trusted.format(cpu=platform.machine()))
        host = host or self
        host.files[PACKAGE] = served if served is not None else package.read_bytes()
        host.modes[PACKAGE] = mode
        manifest = {"release": "0.4.0", "builds": [
            {"os": "linux", "cpu": platform.machine(), "package": host.url(PACKAGE),
             "minisig": signature}]}
        if notes is not None:
            manifest["notes"] = notes
        self.files[MANIFEST] = json.dumps(manifest).encode()

    def updater_env(self, kit: dict, interval: int = 3600) -> dict:
        """The test-build settings that point the program's updater here."""
        return {
            "WL_TEST_UPDATE_ENDPOINT": self.url(MANIFEST),
            "WL_TEST_UPDATE_PUBKEY": kit["key"].base64(),
            "WL_TEST_UPDATE_CA": str(kit["ca"].cert),
            # Short enough for a test, long enough for a busy sanitizer build.
            "WL_TEST_UPDATE_STALL_SECONDS": "10",
            "WL_TEST_UPDATE_INTERVAL_SECONDS": str(interval),
        }

    def close(self):
        self.release.set()
        super().close()


class UsageService(LoopbackHttps):
    """The usage service: records every POST (path, User-Agent, Content-Type,
    body) and answers `status` (204 unless changed)."""

    def __init__(self, authority: Authority):
        self.received: list[dict] = []
        self.status = 204
        self._lock = threading.Lock()
        self._ca = authority.cert
        server = self

        class Handler(_Quiet):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                with server._lock:
                    server.received.append({
                        "path": self.path,
                        "user_agent": self.headers.get("User-Agent"),
                        "content_type": self.headers.get("Content-Type"),
                        "body": body,
                    })
                    status = server.status
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()
                self.close_connection = True

        super().__init__(authority, Handler)

    def posts(self, path: str) -> list[dict]:
        with self._lock:
            return [r for r in self.received if r["path"] == path]

    def env(self) -> dict:
        """The test-build settings that point the program's requests here."""
        return {"WL_TEST_INSIGHTS_BASE": self.origin(), "WL_TEST_INSIGHTS_CA": str(self._ca)}
