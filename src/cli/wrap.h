#pragma once

// The wrapped-command runner: runs a program in the terminal it was started
// from and keeps the computer awake until it ends, with its own keep-awake
// hold and, when the application runs, a hold registered there.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/child.h"
#include "cli/output.h"
#include "common/result.h"
#include "ipc/hold_messages.h"

namespace wl::cli::wrap {

// Runs `words` (the program and its arguments, byte strings; never empty) and
// returns the exit code that mirrors the program's.
int run(const std::vector<std::string>& words, bool quiet, bool display);

// The display name of a run: at most three leading words, stopping before the
// first that begins with "-", joined with blanks.
std::string label_of(const std::vector<std::string>& words);

// The executable a word names: the word itself when it holds a "/", else the
// first executable regular file of that name in PATH.
std::optional<std::string> find_program(const std::string& word);

// "SIGTERM" for the signals with a conventional name, else "signal 16".
std::string signal_name(int signal);

// A program that never ran: its error line and the runner's exit code. No
// file found (`exec_error` none) is 127 and "command not found: {}"; a file
// that could not be run is 126, "permission denied: {}" for EACCES and EPERM
// and "could not run {}: {error}" otherwise. `first` is the word as shown.
struct NotRun {
  int code = 0;
  std::string message;
  bool operator==(const NotRun&) const = default;
};
NotRun not_run(std::optional<int> exec_error, std::string_view first);

// What the runner makes of how its program ended: the outcome it reports to
// the application and its own exit code (the program's code, 128 + the
// signal, 130 after Ctrl+C, 1 when the wait itself failed).
struct Finish {
  ipc::Outcome outcome;
  int code = 1;
  bool operator==(const Finish&) const = default;
};
Finish finish_of(const Ended& ended);

// The status line after the program: "\"{label}\" finished after {ran}" and
// the like, with its tone.
struct Line {
  output::Tone tone = output::Tone::Notice;
  std::string text;
  bool operator==(const Line&) const = default;
};
Line final_line(const ipc::Outcome& outcome, std::string_view label, std::string_view ran);

}  // namespace wl::cli::wrap
