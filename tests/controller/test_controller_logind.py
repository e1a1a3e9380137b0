"""The controller against the real login manager: a session holds both
locks, replacing it never leaves a moment without them, and turning off
gives them back."""

import json

from harness import Desktop, LineProbe, wait_until

REASON = "Wakelantern is on"


def ours(d: Desktop) -> list:
    return [i for i in d.inhibitors() if i.who == "Wakelantern"]


def test_a_session_holds_both_locks_without_a_gap_until_turned_off():
    with Desktop(logind=True) as d:
        # Only the login manager runs here: sessions leave the screen alone.
        folder = d.config / "app.marrowby.wakelantern"
        folder.mkdir(mode=0o700)
        (folder / "settings.json").write_text(json.dumps({"keepDisplayAwake": False}))
        probe = LineProbe(d, "controller_probe")

        assert probe.ask("start 3600") == "ok"
        locks = ours(d)
        assert sorted(i.what for i in locks) == ["idle", "sleep"], locks
        for lock in locks:
            assert (lock.why, lock.mode, lock.pid) == (REASON, "block", probe.pid), lock

        assert probe.ask("replace") == "replacing"
        for _ in range(40):
            held = {i.what for i in ours(d)}
            assert {"idle", "sleep"} <= held, f"a gap while replacing the session: {held}"
        answer = probe.ask("stop")
        assert answer.startswith("stopped "), f"{answer}\n{probe.stderr()}"
        assert int(answer.split()[1]) > 0

        # The last replacement's old locks go; the newest stay.
        wait_until(lambda: sorted(i.what for i in ours(d)) == ["idle", "sleep"],
                   message="exactly one session's locks")

        assert probe.ask("off") == "off true"
        wait_until(lambda: not ours(d), message="no Wakelantern lock in systemd-inhibit --list")
        assert probe.ask("off") == "off false"
        probe.finish()
