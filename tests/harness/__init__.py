"""The shared test harness: a private desktop per test, and the build's binaries."""

from .desktop import (Desktop, Inhibitor, clock_seconds, descriptors, parse_inhibitor_table,
                      replaced_text, socket_answers, started_descriptors, text_of, unavailable,
                      under_ci, wait_until)
from .build import binary, build_dir, source_dir
from .probe import LineProbe

__all__ = ["Desktop", "Inhibitor", "clock_seconds", "descriptors", "parse_inhibitor_table",
           "replaced_text", "socket_answers", "started_descriptors", "text_of", "unavailable",
           "under_ci", "wait_until", "binary", "build_dir", "source_dir", "LineProbe"]
