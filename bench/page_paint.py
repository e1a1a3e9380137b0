"""The page's first paint (a benchmark, not a test), in a private desktop with
the real panel, the real application and its built page.

    /usr/bin/python3 bench/page_paint.py [build-dir] [runs]

From page load (the start of the navigation to the page, the page's own
time origin) to the first paint of the status: at most 150 ms, median of
`runs` (9) starts of the application, each opening the popover once from the
tray menu (the page loads at the first show).

The marks come from the page itself, read through the test builds' page
script (tests/harness/real_page.py): the web view's first-contentful-paint
entry, which is the status, since the page draws nothing before it has the
status; and, as a check on it, the time of the frame that first holds the
main switch (requestAnimationFrame's time stamp). Both count from the same
origin. Also shown: when the document had arrived (responseEnd), when its
script had run (DOMContentLoaded), when the status was in the document, and
the first paint counted from the end of the script's run instead (the
page's own part: asking for the status, rendering it, drawing it).
"""

import os
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build/normal").resolve()
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 9
os.environ["WL_BUILD_DIR"] = str(BUILD)
sys.path.insert(0, str(ROOT / "tests"))
from harness import Desktop  # noqa: E402
from harness.real_page import RealPage  # noqa: E402

BAR_MS = 150


def one_load(d: Desktop) -> dict:
    with RealPage(d, settings={"signup": "skipped"}) as page:
        page.open()
        paint = next(e for e in wait_events(page, "paint")
                     if e["name"] == "first-contentful-paint")
        status = page.wait_event("status-painted")
        navigation = page.wait_event("loaded")["navigation"]
        r = page.app.wl("quit")
        assert r.returncode == 0, r.stderr
        assert page.app.proc.wait(timeout=60) == 0, page.app.stderr()
    return {"document arrived": navigation["responseEnd"],
            "script ran (DOMContentLoaded)": navigation["domContentLoadedEventEnd"],
            "status in the document": status["inDom"],
            "frame with the status": status["frame"],
            "first paint (first-contentful-paint)": paint["startTime"],
            "first paint after the script ran":
                paint["startTime"] - navigation["domContentLoadedEventEnd"]}


def wait_events(page: RealPage, kind: str) -> list:
    page.wait_event(kind)
    return page.events(kind)


def main():
    runs = []
    # No login manager: nothing here keeps awake, and the machine's one
    # systemd-logind stays free for the tests.
    with Desktop(notifications=True, panel=True) as d:
        for _ in range(RUNS):
            runs.append(one_load(d))
    print(f"from page load, median of {RUNS} loads (min-max), ms:")
    for name in runs[0]:
        values = [r[name] for r in runs]
        print(f"  {name}: {statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f})")
    first = statistics.median(r["first paint (first-contentful-paint)"] for r in runs)
    ok = first <= BAR_MS
    print(f"first paint of the status: {first:.0f} ms (bar {BAR_MS}) "
          f"{'ok' if ok else 'OVER THE BAR'}")
    print(f"load average: {os.getloadavg()[0]:.1f}")
    return ok


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
