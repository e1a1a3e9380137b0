"""What the popover costs while it shows and while it hides (a benchmark, not
a test), in a private desktop with the real services and panel.

    /usr/bin/python3 bench/quiet.py [build-dir] [runs]    (as root: systemd-logind)

CPU time of the whole process tree (the application, WebKit's network and
web processes and the sandbox around them) per wall-clock second, over a
20 s window per state, in this order within one start of the application:

  1. no session, never opened
  2. one-hour session, never opened
  3. one-hour session, popover open
  4. one-hour session, popover hidden after one open
  5. no time limit, popover open
  6. no session, popover hidden after one open

Each window starts 3 s after the step that brings its state. A hidden state
is measured twice: right after the hide, and from 30 s after it. For about
20 s after the popover hides, WebKit tidies up after it by itself (its
garbage collector, its JIT code, its allocator handing memory back), once per
hide; the second window is what the hidden popover costs from then on, and
the bars take it.

Bars, on the median of `runs` (3) starts: state 4 at most 0.2 percentage
points above state 2 of the same start; state 3 at most 5 %; state 6 under
0.1 %. Also shown per state: the share of the application and of the web
process, and how often the application's threads and WebKit's processes
woke up (voluntary context switches per second).
"""

import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
from harness import Desktop, wait_until  # noqa: E402
from harness.tray_host import Host  # noqa: E402
from procs import Screen, name, threads, tree  # noqa: E402

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build/normal").resolve()
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
WL = str(BUILD / "wakelantern")
WINDOW = 20
SETTLE = 3
SETTLED = 30

NEVER_OPENED = "2. one-hour session, never opened"
OPEN = "3. one-hour session, popover open"
HIDDEN = "4. one-hour session, popover hidden after one open"
IDLE_HIDDEN = "6. no session, popover hidden after one open"
AFTER_HIDE = ", right after the hide"


def kind(pid, app_pid):
    if pid == app_pid:
        return "app"
    n = name(pid)
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(n, "other")


def sample(app_pid):
    """Every thread of every process of the tree, by pid: the kind of process
    and its threads."""
    out = {}
    for pid in tree(app_pid):
        try:
            out[pid] = (kind(pid, app_pid), threads(pid))
        except OSError:
            pass  # ended meanwhile
    return out


def measure(app_pid):
    """Per kind of process and in all: percent of one core and wake-ups per
    second over the window. Per thread, to the nanosecond: 20 ms in 20 s is
    0.1 %, two ticks of the clock that /proc/PID/stat counts in. A thread
    that started inside the window counts whole; one that ended inside it
    is left out (threads come and go rarely here)."""
    before = sample(app_pid)
    start = time.monotonic()
    time.sleep(WINDOW)
    after = sample(app_pid)
    took = time.monotonic() - start
    cpu, wakes = {}, {}
    for pid, (k, now) in after.items():
        then = before.get(pid, (k, {}))[1]
        for tid, (ran, slept) in now.items():
            ran0, slept0 = then.get(tid, (0, 0))
            cpu[k] = cpu.get(k, 0) + (ran - ran0) / took * 100
            wakes[k] = wakes.get(k, 0) + (slept - slept0) / took
    cpu["all"] = sum(cpu.values())
    wakes["all"] = sum(wakes.values())
    return {"cpu": cpu, "wakes": wakes}


class Popover:
    def __init__(self, d, host):
        self.d, self.host, self.screen = d, host, Screen(d.display)
        self.panel = d.run(["xdotool", "search", "--onlyvisible", "--class", "xfce4-panel"],
                           check=True).stdout.split()[0]

    def open(self):
        self.host.activate("Open Wakelantern")
        wait_until(self.screen.painted, timeout=60, message="the page on the screen")

    def hide(self):
        # The popover hides when it loses the focus, as when the user clicks elsewhere.
        self.d.run(["xdotool", "windowfocus", "--sync", self.panel], check=True)
        wait_until(lambda: not self.screen.painted(), message="the popover to hide")


def one_start():
    """One start of the application through the states; the figures by state."""
    # The login manager only for this start, so that the tests waiting for
    # it get their turn between starts.
    with Desktop(logind=True, screensaver=True, notifications=True, panel=True) as d:
        support = d.config / "app.marrowby.wakelantern"
        support.mkdir(parents=True, exist_ok=True)
        # No sign-up invitation: the popover as it looks from the second day on.
        (support / "settings.json").write_text(json.dumps({"signup": "skipped"}))
        app = d.spawn([WL], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        popover = Popover(d, Host(d).find_item())
        time.sleep(5)  # let start-up work (skill refresh, first report, update check) settle

        def wl(*args):
            r = d.run([WL, *args])
            assert r.returncode == 0, r.stderr

        # (state, step, seconds from the step to the window)
        plan = [("1. no session, never opened", None, SETTLE),
                (NEVER_OPENED, lambda: wl("on", "1h"), SETTLE),
                (OPEN, popover.open, SETTLE),
                (HIDDEN + AFTER_HIDE, popover.hide, SETTLE),
                (HIDDEN, None, SETTLED - SETTLE - WINDOW),
                ("5. no time limit, popover open", lambda: (wl("on", "forever"), popover.open()),
                 SETTLE),
                (IDLE_HIDDEN + AFTER_HIDE, lambda: (wl("off"), popover.hide()), SETTLE),
                (IDLE_HIDDEN, None, SETTLED - SETTLE - WINDOW)]
        figures = {}
        for state, step, wait in plan:
            if step:
                step()
            time.sleep(wait)
            figures[state] = measure(app.pid)
            print(f"  {state}: {figures[state]['cpu']['all']:.3f} %", flush=True)
        wl("quit")
        assert app.wait(timeout=60) == 0
    return figures


def main():
    if os.geteuid() != 0:
        print("needs root for systemd-logind")
        return False
    starts = []
    for i in range(RUNS):
        print(f"start {i + 1} of {RUNS} (load average {os.getloadavg()[0]:.2f}):", flush=True)
        starts.append(one_start())

    def column(state, what, k):
        return [s[state][what].get(k, 0) for s in starts]

    def span(values, digits=3):
        return (f"{statistics.median(values):.{digits}f} "
                f"({min(values):.{digits}f}-{max(values):.{digits}f})")

    print(f"\nmedian (min-max) of {RUNS} starts, {WINDOW} s windows; CPU in % of one core, "
          "wake-ups per second:")
    for state in starts[0]:
        cpu = " ".join(f"{k} {span(column(state, 'cpu', k))}" for k in ("app", "web", "network"))
        wakes = " ".join(f"{k} {span(column(state, 'wakes', k), 1)}"
                         for k in ("app", "web", "network"))
        print(f"{state}: {span(column(state, 'cpu', 'all'))} %\n"
              f"     CPU: {cpu}\n     wake-ups: {wakes}")

    def total(state):
        return column(state, "cpu", "all")

    above = statistics.median(h - n for h, n in zip(total(HIDDEN), total(NEVER_OPENED)))
    bars = [("popover hidden after one open, timed session: points above never opened "
             "(same start)", above, lambda v: v <= 0.2, "at most 0.2"),
            ("popover open, timed session", statistics.median(total(OPEN)), lambda v: v <= 5,
             "at most 5 %"),
            ("no session, popover hidden", statistics.median(total(IDLE_HIDDEN)),
             lambda v: v < 0.1, "under 0.1 %")]
    ok = True
    for what, value, within, bar in bars:
        ok &= within(value)
        print(f"{what}: {value:.3f} (bar {bar}) {'ok' if within(value) else 'OVER THE BAR'}")
    print(f"load average: {os.getloadavg()[0]:.2f}")
    return ok


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
