"""What the benchmarks read of a running application: its process tree, CPU
time, context switches and memory from /proc, and the popover on the X
screen."""

import os
from pathlib import Path

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SCREEN_WIDTH = 1280
POPOVER_WIDTH = 300


def _stat_fields(pid):
    # The name may hold spaces and parentheses: the fields start after the last ")".
    return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()


def cpu_seconds(pid):
    """User and system time of the whole process, its ended threads included."""
    fields = _stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / TICKS


def name(pid):
    return Path(f"/proc/{pid}/comm").read_text().strip()


def threads(pid):
    """Each live thread of the process, by thread id: its CPU time in seconds,
    to the nanosecond, and how often it went to sleep (its voluntary context
    switches: each is a wake-up later)."""
    out = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            ran = int((task / "schedstat").read_text().split()[0]) / 1e9
            status = (task / "status").read_text()
        except (OSError, IndexError, ValueError):
            continue  # ended meanwhile
        slept = next(int(l.split()[1]) for l in status.splitlines()
                     if l.startswith("voluntary_ctxt_switches"))
        out[int(task.name)] = (ran, slept)
    return out


def rss_kb(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(next(l.split()[1] for l in status.splitlines() if l.startswith("VmRSS")))


def pss_kb(pid):
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree(pid):
    """The process and all its descendants (WebKit's processes, the sandbox)."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int(_stat_fields(entry.name)[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children.get(p, [])
    return out


class Screen:
    """A GDK connection of our own to the desktop's X server."""

    def __init__(self, display):
        self.display = Gdk.Display.open(display)
        self.root = self.display.get_default_screen().get_root_window()

    def painted(self, height=120):
        """Whether the popover's top rectangle shows a page: mostly light,
        with some text (dark, or the accent colour of a running timer)."""
        shot = Gdk.pixbuf_get_from_window(self.root, SCREEN_WIDTH - POPOVER_WIDTH, 0,
                                          POPOVER_WIDTH, height)
        if shot is None:
            return False
        data, stride, n = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
        light = ink = 0
        for y in range(0, height, 2):
            row = y * stride
            for x in range(0, POPOVER_WIDTH, 2):
                i = row + x * n
                luma = (data[i] * 3 + data[i + 1] * 6 + data[i + 2]) // 10
                light += luma > 150
                ink += luma < 130
        total = (height // 2) * (POPOVER_WIDTH // 2)
        return light > total // 2 and ink >= 20
