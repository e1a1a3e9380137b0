#!/usr/bin/python3
"""Desktop benchmarks (not tests), in a private desktop with the real services.

    /usr/bin/python3 bench/desktop.py [build-dir]     (as root: systemd-logind)

1. Idle: CPU time of the application over 60 s with no session; the bar is
   0.1 % of one core.
2. Resident memory of the application (no popover window yet): reported.
3. Time from `wakelantern on` to the locks being listed by the login
   manager: the median of 20 runs, reported.
"""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
from harness import Desktop, wait_until  # noqa: E402
from procs import cpu_seconds, rss_kb  # noqa: E402

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build/normal").resolve()
WL = str(BUILD / "wakelantern")


def main():
    if os.geteuid() != 0:
        print("needs root for systemd-logind")
        return False
    with Desktop(logind=True, screensaver=True, notifications=True, panel=True) as d:
        app = d.spawn([WL], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sock = d.config / "app.marrowby.wakelantern/ctl.sock"
        wait_until(lambda: sock.exists(), message="the app")
        time.sleep(5)  # let start-up work (skill refresh, first report) settle

        before = cpu_seconds(app.pid)
        time.sleep(60)
        used = cpu_seconds(app.pid) - before
        share = used / 60 * 100
        idle_ok = share < 0.1
        print(f"idle CPU over 60 s: {used:.3f} s = {share:.3f} % of one core (bar 0.1 %) "
              f"{'ok' if idle_ok else 'OVER THE BAR'}")
        print(f"resident memory: {rss_kb(app.pid) / 1024:.1f} MiB")

        times = []
        for _ in range(20):
            start = time.monotonic()
            subprocess.run([WL, "on", "1h"], env=d.env, check=True, stdout=subprocess.DEVNULL)
            wait_until(lambda: len([i for i in d.inhibitors() if i.who == "Wakelantern"]) == 2,
                       interval=0.002, message="the locks")
            times.append((time.monotonic() - start) * 1000)
            subprocess.run([WL, "off"], env=d.env, check=True, stdout=subprocess.DEVNULL)
            wait_until(lambda: not [i for i in d.inhibitors() if i.who == "Wakelantern"],
                       message="the locks to go")
        print(f"`wakelantern on` to the locks listed: median {statistics.median(times):.1f} ms "
              f"(min {min(times):.1f}, max {max(times):.1f})")
        return idle_ok


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
