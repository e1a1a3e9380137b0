"""The global hot key against a real X server (Xvfb), pressed with xdotool."""

import queue
import subprocess
import threading

from harness import Desktop, binary, wait_until

MODIFIER_MESSAGE = "Shortcut needs at least one modifier (Cmd, Alt, Ctrl, Shift)."


class Probe:
    """One hotkey_probe process: an X client with the hot key module."""

    def __init__(self, d: Desktop):
        self.p = d.spawn([binary("hotkey_probe")], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True, bufsize=1)
        self.presses = 0
        self.replies: queue.Queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            line = line.rstrip("\n")
            if line.startswith("pressed "):
                self.presses = int(line.split()[1])
            else:
                self.replies.put(line)

    def ask(self, command: str) -> str:
        self.p.stdin.write(command + "\n")
        self.p.stdin.flush()
        return self.replies.get(timeout=60)

    def register(self, text: str) -> str:
        return self.ask("register " + text)

    def counts(self) -> tuple[int, int]:
        """(handler calls, raw key presses) after every event sent so far."""
        reply = self.ask("sync")
        presses, raw = (int(part.split("=")[1]) for part in reply.split())
        return presses, raw

    def close(self):
        self.p.stdin.close()
        assert self.p.wait(timeout=30) == 0


def keys(d: Desktop, *args: str) -> None:
    d.run(["xdotool", *args], timeout=30, check=True)


def test_each_press_acts_once_and_held_keys_do_not_repeat():
    with Desktop(x=True, session_bus=True) as d:
        probe = Probe(d)
        assert probe.register("  Ctrl+Alt+C  ") == "ok"

        keys(d, "key", "ctrl+alt+c")
        wait_until(lambda: probe.presses == 1, message="the first press")
        keys(d, "key", "ctrl+alt+c")
        wait_until(lambda: probe.presses == 2, message="the second press")

        # Held down, the key repeats at the server; the handler must not.
        _, raw_before = probe.counts()
        keys(d, "keydown", "ctrl+alt+c")
        wait_until(lambda: probe.counts()[1] >= raw_before + 4, timeout=60,
                   message="the X server to repeat the held key")
        keys(d, "keyup", "ctrl+alt+c")
        assert probe.counts()[0] == 3

        # The lock keys do not get in the way.
        for lock in ("Num_Lock", "Caps_Lock"):
            keys(d, "key", lock)
            keys(d, "key", "ctrl+alt+c")
            keys(d, "key", lock)
        wait_until(lambda: probe.presses == 5, message="presses with the lock keys on")

        # Without the modifiers the key is just a key.
        keys(d, "key", "c", "ctrl+c", "alt+c")
        assert probe.counts()[0] == 5
        probe.close()


def test_refused_texts_keep_the_old_shortcut_and_a_new_one_replaces_it():
    with Desktop(x=True, session_bus=True) as d:
        probe = Probe(d)
        assert probe.register("Ctrl+Alt+C") == "ok"
        assert probe.register("Ctrl+") == "error: Unsupported shortcut: Ctrl+"
        assert probe.register(" Ctrl+Add ") == "error: Unsupported shortcut: Ctrl+Add"
        assert probe.register("C") == "error: " + MODIFIER_MESSAGE
        keys(d, "key", "ctrl+alt+c")
        wait_until(lambda: probe.presses == 1, message="the old shortcut still acting")

        assert probe.register("cmdorctrl+shift+k") == "ok"
        # One xdotool run keeps the two presses in order: when the second has
        # arrived, the first would have arrived before it.
        keys(d, "key", "ctrl+alt+c", "ctrl+shift+k")
        wait_until(lambda: probe.presses == 2, message="the new shortcut")
        assert probe.counts()[0] == 2

        assert probe.ask("unregister") == "ok"
        keys(d, "key", "ctrl+shift+k")
        assert probe.counts()[0] == 2
        probe.close()


def test_a_combination_taken_by_another_client_leaves_no_shortcut():
    with Desktop(x=True, session_bus=True) as d:
        other = Probe(d)
        assert other.register("Ctrl+Alt+G") == "ok"

        probe = Probe(d)
        assert probe.register("Ctrl+Alt+C") == "ok"
        reply = probe.register(" Ctrl+Alt+G ")
        assert reply == ("error: Could not register shortcut  Ctrl+Alt+G : "
                         "another application already uses this key combination")

        # Neither the old combination nor the refused one reaches the probe.
        keys(d, "key", "ctrl+alt+c", "ctrl+alt+g")
        wait_until(lambda: other.presses == 1, message="the other client's press")
        assert probe.counts()[0] == 0

        # Once the other client is gone the combination is free again: once
        # the X server has seen it go, which it does in its own time.
        other.close()
        wait_until(lambda: probe.register("Ctrl+Alt+G") == "ok",
                   message="the other client's grab to go")
        keys(d, "key", "ctrl+alt+g")
        wait_until(lambda: probe.presses == 1, message="the freed combination")
        probe.close()
