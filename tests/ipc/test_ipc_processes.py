"""The control channel between processes and users: a server killed with
SIGKILL, two instances on one socket file, and peers of another user.

`ipc_probe serve` runs the real server with a stand-in application that
prints one line per call reaching it; `ipc_probe send` is the real client."""

import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

import pytest

from harness import binary, replaced_text, unavailable, wait_until

NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
SUPPORT = "app.marrowby.wakelantern"

# A raw client in the spirit of any local program: one request line, then
# everything the server says until it closes. A server that turns the peer
# away may close before the line is written, so a failed write counts as
# being turned away: what the client got stays empty.
RAW_CLIENT = r"""
import json, socket, sys
path, token = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(60)
s.connect(path)
got = b""
try:
    s.sendall(json.dumps({"token": token, "cmd": "on", "length": "forever"}).encode() + b"\n")
    while chunk := s.recv(4096):
        got += chunk
except (BrokenPipeError, ConnectionResetError):
    pass
sys.stdout.write(repr(got))
"""


@pytest.fixture
def world():
    """A scratch folder for XDG_CONFIG_HOME that other users may traverse,
    and the probe processes started in it, killed at the end."""
    root = Path(tempfile.mkdtemp(prefix="wl-ipc-"))
    root.chmod(0o711)
    procs = []
    yield root, procs
    for p in reversed(procs):
        if p.poll() is None:
            p.kill()
        p.wait(timeout=60)
    shutil.rmtree(root, ignore_errors=True)


def env_for(config):
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = str(config)
    return env


def start_server(world, config, name, prefix=(), probe=None):
    """`ipc_probe serve` with its calls logged to a file; returns (process, log)."""
    root, procs = world
    log = root / f"{name}.log"
    with open(log, "w") as out:
        p = subprocess.Popen([*prefix, probe or binary("ipc_probe"), "serve"], env=env_for(config),
                             stdout=out, stderr=subprocess.PIPE, text=True)
    procs.append(p)
    wait_until(lambda: p.poll() is not None or "ready\n" in log.read_text(),
               message=f"{name} ready")
    assert p.poll() is None, p.stderr.read()
    return p, log


def calls(log):
    """The calls that reached the stand-in application, in order."""
    lines = log.read_text().splitlines()
    return lines[lines.index("ready") + 1:]


def send(config):
    done = subprocess.run([binary("ipc_probe"), "send"], env=env_for(config),
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.strip()


def test_a_killed_server_is_replaced_and_a_live_one_is_left_alone(world):
    root, _ = world
    first, _ = start_server(world, root, "first")
    assert send(root)[0] == 0
    first.send_signal(signal.SIGKILL)
    first.wait(timeout=60)

    sock = root / SUPPORT / "ctl.sock"
    assert sock.is_socket(), "SIGKILL leaves the socket file behind"
    code, out = send(root)
    assert (code, out) == (1, "error: Connection refused")

    second, log = start_server(world, root, "second")
    inode = sock.stat().st_ino
    code, out = send(root)
    assert code == 0 and out.startswith('{"ok":true,"status":{'), out

    third = subprocess.run([binary("ipc_probe"), "serve"], env=env_for(root),
                           capture_output=True, text=True, timeout=60)
    assert third.returncode == 1
    assert third.stderr == "bind: Address already in use\n"
    assert sock.stat().st_ino == inode
    assert send(root)[0] == 0
    assert second.poll() is None
    assert calls(log) == ["count cli_command", "dispatch status"] * 2


def test_a_client_of_another_user_is_turned_away(world):
    if os.geteuid() != 0:
        unavailable("a client of another user needs root")
    root, _ = world
    _, log = start_server(world, root, "server")
    support = root / SUPPORT
    token = replaced_text(support / "ctl.token")
    # Let nobody reach the socket, so that only the server's own check stands
    # between it and the application.
    support.chmod(0o711)
    (support / "ctl.sock").chmod(0o666)

    def raw(prefix):
        done = subprocess.run([*prefix, "/usr/bin/python3", "-c", RAW_CLIENT,
                               str(support / "ctl.sock"), token],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        return done.stdout

    assert raw(NOBODY) == "b''"
    assert calls(log) == []
    # The same line from the right user goes through.
    assert raw(()).startswith("b'{\"ok\":true,")
    assert calls(log) == ["count cli_command", "dispatch on"]


def test_the_client_refuses_a_server_of_another_user(world):
    if os.geteuid() != 0:
        unavailable("a server of another user needs root")
    root, _ = world
    theirs = root / "nobody"
    theirs.mkdir()
    os.chown(theirs, 65534, 65534)
    # The build may live where nobody cannot reach (a home folder of 0700):
    # that user runs a copy from the scratch folder.
    probe = shutil.copy(binary("ipc_probe"), root)
    _, log = start_server(world, theirs, "theirs", prefix=NOBODY, probe=probe)
    assert (theirs / SUPPORT / "ctl.sock").stat().st_uid == 65534

    code, out = send(theirs)
    assert (code, out) == (1, "error: The control socket belongs to another user.")
    assert calls(log) == []
