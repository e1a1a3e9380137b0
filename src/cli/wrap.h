#pragma once

// The wrapped-command runner: runs a program in the terminal it was started
// from and keeps the computer awake until it ends, with its own keep-awake
// hold and, when the application runs, a hold registered there.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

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

}  // namespace wl::cli::wrap
