"""settings.json survives its writer being killed at any moment.

`settings_writer_probe` saves two different settings records in turn, as
fast as it can; the test kills it with SIGKILL at random moments and each
time finds the file holding exactly one of the two texts, never a part of
one. The hotkeys are long so that every save takes a while to write.
"""

import json
import os
import random
import signal
import subprocess
import time

from harness import binary

FIRST = {
    "keepDisplayAwake": True, "stopOnBattery": False, "activateAtLaunch": False,
    "notifyOnEnd": True, "defaultSeconds": 3600, "hotkey": "Ctrl+Alt+C" + " " * 200_000 + "A",
    "installUpdates": False, "shareUsage": True, "signup": "ask",
}
SECOND = {
    "keepDisplayAwake": False, "stopOnBattery": True, "activateAtLaunch": True,
    "notifyOnEnd": False, "defaultSeconds": None, "hotkey": "Ctrl+Shift+K" + "+" * 300_000,
    "installUpdates": True, "shareUsage": False, "signup": "done",
}
KILLS = 150


def file_text(settings: dict) -> bytes:
    # Two-space indentation, ": " after keys, "," at line ends, nothing after "}".
    return json.dumps(settings, indent=2).encode()


def test_a_killed_writer_leaves_the_old_or_the_new_settings(tmp_path):
    env = dict(os.environ, XDG_CONFIG_HOME=str(tmp_path))
    path = tmp_path / "app.marrowby.wakelantern" / "settings.json"
    records = []
    for name, settings in (("first.json", FIRST), ("second.json", SECOND)):
        (tmp_path / name).write_text(json.dumps(settings))
        records.append(str(tmp_path / name))
    wanted = {file_text(FIRST): "first", file_text(SECOND): "second"}
    rng = random.Random(os.environ.get("WL_CRASH_SEED", time.time_ns()))
    seen = {"first": 0, "second": 0}
    for kill in range(KILLS):
        probe = subprocess.Popen(
            [binary("settings_writer_probe"), *records],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Kill at a random point of a random save: after one to three
            # saves, within the time one save took on this machine.
            for _ in range(rng.randint(1, 3)):
                started = time.monotonic()
                assert probe.stdout.readline() == b"saved\n", probe.stderr.read().decode()
            time.sleep(rng.uniform(0, time.monotonic() - started))
        finally:
            probe.send_signal(signal.SIGKILL)
            probe.wait(timeout=60)
        assert probe.returncode == -signal.SIGKILL, probe.stderr.read().decode()
        probe.stdout.close()
        probe.stderr.close()

        text = path.read_bytes()
        assert text in wanted, f"kill {kill}: {len(text)} bytes: {text[:60]!r}...{text[-20:]!r}"
        seen[wanted[text]] += 1
    # The kills landed in different saves, not always at the same point.
    assert seen["first"] and seen["second"], seen
