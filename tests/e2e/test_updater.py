"""The self-updater end to end, on this machine alone: a scratch copy of the
four built files runs as the application in a private desktop (dunst,
xfce4-panel); a loopback HTTPS server with a certificate authority made by
openssl serves the manifest and the package; Debian's minisign signs the
releases. The program is pointed at them through its test-build seams."""

import base64
import json
import os
import platform
import shutil
import signal
import socket
import ssl
import subprocess
import threading
from contextlib import nullcontext
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

from harness import Desktop, binary, build_dir, wait_until
from harness.tray_host import Host

FILES = ("wakelantern", "wakelantern-desktop.so", "wakelantern-awake.so",
         "wakelantern-webview.so")
SENTENCE = "Could not install the update. Check your connection and try again."
TITLE = "Wakelantern 0.4.0 is available"
BODY = "Open Wakelantern from the menu bar to update."
# Appended to the scratch copy: the old program still runs, and stays
# distinguishable from the new one, which is the build itself.
OLD_MARK = b"\nthe old build\n"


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


class ReleaseServer:
    """An HTTPS server on loopback that serves what the test put at a path,
    whole, cut short (the connection closes half-way) or stalled (part of it,
    then nothing), and counts the requests for each path."""

    def __init__(self, authority: Authority):
        self.files, self.modes, self.counts = {}, {}, {}
        self.release = threading.Event()
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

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
                elif mode == "stall":
                    self.wfile.write(body[:1000])
                    self.wfile.flush()
                    server.release.wait(300)
                self.close_connection = True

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
                    Handler(tls, client_address, self)

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path: str) -> str:
        return f"https://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture(scope="module")
def kit(tmp_path_factory):
    """What every test shares: two authorities, two keys, and the package of
    the build's own four files."""
    for tool in ("openssl", "minisign", "tar"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is needed for these tests", pytrace=False)
    folder = tmp_path_factory.mktemp("kit")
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


class Scenario:
    """A release on the servers, and the scratch program pointed at them."""

    def __init__(self, d: Desktop, kit, *, install_updates: bool, interval: int = 3600):
        self.d, self.kit = d, kit
        self.server = ReleaseServer(kit["ca"])
        self.other = ReleaseServer(kit["other_ca"])
        self.app_dir = d.root / "app"
        self.app_dir.mkdir()
        for name in FILES:
            target = self.app_dir / name
            target.write_bytes((build_dir() / name).read_bytes() + OLD_MARK)
            target.chmod(0o755)
        self.support = d.config / "app.marrowby.wakelantern"
        self.support.mkdir(mode=0o700, parents=True)
        (self.support / "settings.json").write_text(
            json.dumps({"installUpdates": install_updates}))
        self.env = {
            "WL_TEST_UPDATE_ENDPOINT": self.server.url("/wakelantern/latest.json"),
            "WL_TEST_UPDATE_PUBKEY": kit["key"].base64(),
            "WL_TEST_UPDATE_CA": str(kit["ca"].cert),
            # Short enough for a test, long enough for a busy sanitizer build.
            "WL_TEST_UPDATE_STALL_SECONDS": "10",
            "WL_TEST_UPDATE_INTERVAL_SECONDS": str(interval),
        }
        self.proc = None

    def publish(self, *, key=None, trusted="wakelantern 0.4.0 linux-{cpu}", served=None,
                on_other_ca=False, mode="whole"):
        package = self.kit["package"]
        signature = (key or self.kit["key"]).sign(package,
                                                  trusted.format(cpu=platform.machine()))
        host = self.other if on_other_ca else self.server
        host.files["/p/0.4.0.tar"] = served if served is not None else package.read_bytes()
        host.modes["/p/0.4.0.tar"] = mode
        manifest = {"release": "0.4.0", "notes": "Faster start-up.", "builds": [
            {"os": "linux", "cpu": platform.machine(), "package": host.url("/p/0.4.0.tar"),
             "minisig": signature}]}
        self.server.files["/wakelantern/latest.json"] = json.dumps(manifest).encode()

    def start(self):
        self.proc = self.d.spawn([str(self.app_dir / "wakelantern")], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_until(lambda: self.answers() or self.proc.poll() is not None,
                   message="the app's control socket")
        assert self.proc.poll() is None, self.proc.communicate()
        self.host = Host(self.d).find_item()

    def answers(self):
        s = socket.socket(socket.AF_UNIX)
        try:
            s.connect(str(self.support / "ctl.sock"))
            return True
        except OSError:
            return False
        finally:
            s.close()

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


def built():
    return {name: (build_dir() / name).read_bytes() for name in FILES}


def old():
    return {name: data + OLD_MARK for name, data in built().items()}


def announcements(d):
    return [n for n in d.notifications() if n["summary"] == TITLE]


def restarted(s: Scenario, token_before: str, sockets_before: set):
    """The same process, now running the installed executable, answers with
    a fresh token, and holds none of the old program's connections."""
    wait_until(lambda: (s.support / "ctl.token").exists() and s.token() != token_before
               and s.answers(), timeout=120, message="the restarted program")
    status = wait_until(s.status_once_served, timeout=120, message="its answer")
    assert s.proc.poll() is None
    assert s.running_inode() == (s.app_dir / "wakelantern").stat().st_ino
    assert status["active"] is False
    assert s.sockets() & sockets_before == set()


def test_announced_once_then_downloaded_installed_and_restarted(kit):
    with desktop() as d:
        s = Scenario(d, kit, install_updates=False, interval=1)
        try:
            s.publish()
            s.start()
            # The check runs every second here: wait for two more after the
            # first, then there is still one announcement.
            wait_until(lambda: s.server.counts.get("/wakelantern/latest.json", 0) >= 3,
                       timeout=120, message="three checks")
            wait_until(lambda: announcements(d), message="the announcement")
            got = announcements(d)
            assert [(n["summary"], n["body"]) for n in got] == [(TITLE, BODY)]
            assert (s.support / "updates.json").read_text() == \
                '{"notified":"0.4.0","dismissed":null}'
            assert s.update() == {"version": "0.4.0", "notes": "Faster start-up.",
                                  "dismissed": False, "ready": False, "installing": False,
                                  "progress": None, "error": None}
            assert "/p/0.4.0.tar" not in s.server.counts
            wait_until(lambda: ("Update to 0.4.0…", True) in s.host.menu(),
                       message="the update item")

            token, sockets = s.token(), s.sockets()
            s.host.activate("Update to 0.4.0…")
            restarted(s, token, sockets)
            assert s.files() == built()
            assert s.server.counts["/p/0.4.0.tar"] == 1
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
            assert s.server.counts["/p/0.4.0.tar"] == 1
            assert announcements(d) == []
            assert not (s.support / "updates.json").exists()
            wait_until(lambda: ("Restart to Update (0.4.0)", True) in s.host.menu(),
                       message="the update item")

            token, sockets = s.token(), s.sockets()
            s.host.activate("Restart to Update (0.4.0)")
            restarted(s, token, sockets)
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
