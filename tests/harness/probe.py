"""A probe executable driven one command a line: write a line to its
standard input, read one answer line from its standard output."""

from __future__ import annotations

import queue
import subprocess
import threading

from .build import binary


class LineProbe:
    """One probe process in a desktop; its standard error goes to the
    desktop's log folder and is shown with every failure. `program` is a
    binary of this build, or a path."""

    def __init__(self, d, program: str, name: str = "probe", **spawn):
        self.log_path = d.logs / f"{name}.log"
        self._log = open(self.log_path, "wb")
        path = program if "/" in program else binary(program)
        self.proc = d.spawn([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=self._log, text=True, bufsize=1, **spawn)
        self.pid = self.proc.pid
        self._lines: queue.Queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def ask(self, command: str, timeout: float = 60) -> str:
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        try:
            answer = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no answer to {command!r} within {timeout:g} s\n{self.stderr()}")
        if answer is None:
            raise AssertionError(f"the probe ended on {command!r}\n{self.stderr()}")
        return answer

    def finish(self) -> None:
        """Closes its input and expects it to end with code 0."""
        self.proc.stdin.close()
        assert self.proc.wait(timeout=60) == 0, self.stderr()

    def stderr(self) -> str:
        self._log.flush()
        return self.log_path.read_text(errors="replace")
