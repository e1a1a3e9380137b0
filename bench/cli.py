#!/usr/bin/python3
"""Command-line benchmarks (not tests): medians over many runs with hyperfine.

    /usr/bin/python3 bench/cli.py [build-dir]

1. `wakelantern status --json` against a running server, compared with socat
   sending the same request line: the median must stay within 1.5x.
2. `wakelantern true` against `systemd-inhibit --what=idle:sleep true`, both
   against the same real systemd-logind with no application running: median
   ratio at most 1.0 (needs root).
3. Peak resident memory of a wrapper holding its locks against
   systemd-inhibit doing the same: at most 2x.
"""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
from harness import Desktop, wait_until  # noqa: E402

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build/normal").resolve()
WL = str(BUILD / "wakelantern")


def hyperfine(d, commands, runs=200):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "-N", "--warmup", "20", "--runs", str(runs), "--style",
                        "none", "--export-json", out.name, *commands],
                       env=d.env, check=True, stdout=subprocess.DEVNULL)
        return [r["median"] * 1000 for r in json.load(open(out.name))["results"]]


def report(name, ours, theirs, bar, unit="ms"):
    ratio = ours / theirs
    verdict = "ok" if ratio <= bar else "OVER THE BAR"
    print(f"{name}: {ours:.2f} {unit} vs {theirs:.2f} {unit}, ratio {ratio:.2f} (bar {bar}) "
          f"{verdict}")
    return ratio <= bar


def peak_rss_kb(d, args, hold_until):
    """VmHWM of a process while it holds its locks."""
    p = subprocess.Popen(args, env=d.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: hold_until(p.pid), timeout=30, message="the locks")
        status = Path(f"/proc/{p.pid}/status").read_text()
        return int(next(l.split()[1] for l in status.splitlines() if l.startswith("VmHWM")))
    finally:
        p.terminate()
        p.wait()


def main():
    good = True
    with Desktop() as d:
        app = subprocess.Popen([str(BUILD / "fake_app")], env={**d.env,
                               "WL_FAKE_APP_LOG": str(d.root / "log")})
        try:
            wait_until(lambda: (d.root / "log").exists(), message="the test server")
            sock = d.config / "app.marrowby.wakelantern/ctl.sock"
            token = (d.config / "app.marrowby.wakelantern/ctl.token").read_text()
            line = d.root / "request"
            line.write_text(json.dumps({"token": token, "cmd": "status"},
                                       separators=(",", ":")) + "\n")
            ours, socat = hyperfine(d, [f"{WL} status --json",
                                        f"socat -t 5 OPEN:{line},rdonly!!STDOUT UNIX-CONNECT:{sock}"])
            good &= report("status --json vs socat", ours, socat, 1.5)
        finally:
            app.terminate()
            app.wait()

    if os.geteuid() != 0:
        print("wrapper benchmarks skipped: systemd-logind needs root")
        return good
    with Desktop(logind=True) as d:
        ours, theirs = hyperfine(d, [f"{WL} -q true",
                                     "systemd-inhibit --what=idle:sleep true"], runs=100)
        good &= report("wakelantern true vs systemd-inhibit", ours, theirs, 1.0)

        def holds(who):
            return lambda pid: any(i.pid == pid for i in d.inhibitors() if i.who == who)
        ours = peak_rss_kb(d, [WL, "-q", "sleep", "60"], holds("Wakelantern"))
        theirs = peak_rss_kb(d, ["systemd-inhibit", "--what=idle:sleep", "--who=bench",
                                 "sleep", "60"], holds("bench"))
        good &= report("peak memory of a holding wrapper", ours, theirs, 2.0, unit="kB")
    return good


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
