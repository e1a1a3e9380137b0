"""The UI thread, the single-instance guard, notifications and the opener
against a real session bus, Xvfb and dunst."""

import os
import subprocess

from harness import Desktop, binary, wait_until

NAME = "app.marrowby.wakelantern.SingleInstance"


def probe(d, *args, **kw):
    return d.spawn([binary("ui_probe"), *args], stdin=subprocess.PIPE,
                   stdout=subprocess.PIPE, text=True, **kw)


def test_posting_from_threads_runs_in_order_on_the_ui_thread():
    with Desktop(x=True, session_bus=True) as d:
        r = d.run([binary("ui_probe"), "threads"], timeout=120)
        assert r.returncode == 0, r.stdout + r.stderr
        assert r.stdout.strip() == "code=7 count=400 wrong_thread=0 inline=1"


def test_second_instance_hands_over_and_leaves():
    with Desktop(x=True, session_bus=True) as d:
        lock = str(d.root / "app.lock")
        first = probe(d, "claim", NAME, lock)
        assert first.stdout.readline() == "first\n"
        second = d.run([binary("ui_probe"), "claim", NAME, lock], timeout=60)
        assert second.stdout == "running\n"

        # Another session bus, the same support folder: the lock file decides.
        with Desktop(x=True, session_bus=True) as other:
            third = other.run([binary("ui_probe"), "claim", NAME, lock], timeout=60)
            assert third.stdout == "running\n"

        first.stdin.close()
        assert first.wait(timeout=30) == 0
        again = probe(d, "claim", NAME, lock)
        assert again.stdout.readline() == "first\n"


def test_a_released_claim_lets_the_next_program_in_while_it_still_runs():
    with Desktop(x=True, session_bus=True) as d:
        lock = str(d.root / "app.lock")
        first = probe(d, "claim", NAME, lock, "release")
        assert first.stdout.readline() == "first\n"
        assert first.stdout.readline() == "released\n"
        successor = probe(d, "claim", NAME, lock)
        assert successor.stdout.readline() == "first\n"
        assert first.poll() is None
        for p in (successor, first):
            p.stdin.close()
            assert p.wait(timeout=30) == 0


def test_notification_reaches_the_notification_service():
    with Desktop(notifications=True) as d:
        p = probe(d, "notify", "Time's up", "Your computer can sleep again.")
        assert p.stdout.readline() == "sent\n"
        got = wait_until(lambda: [n for n in d.notifications() if n["summary"] == "Time's up"],
                         message="the notification in dunst")
        assert got[0]["body"] == "Your computer can sleep again."
        assert got[0]["appname"] == "Wakelantern"


def test_opener_uses_the_default_handler_or_reports_none():
    with Desktop(x=True, session_bus=True) as d:
        r = d.run([binary("ui_probe"), "open", "mailto:help@example.org"], timeout=60)
        assert r.stdout.startswith("error: "), r.stdout

        seen = d.default_handler("mailto")
        r = d.run([binary("ui_probe"), "open", "mailto:help@example.org?subject=Hi"],
                  timeout=60)
        assert r.stdout == "opened\n", r.stdout + r.stderr
        wait_until(lambda: seen.exists() and seen.read_text(), message="the handler to run")
        assert seen.read_text() == "mailto:help@example.org?subject=Hi"
