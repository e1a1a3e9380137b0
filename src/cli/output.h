#pragma once

// What the command line shows a person: the status lines around a wrapped
// command, the status paragraph and the settings table of a reply.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/status.h"
#include "skill_install/skill_install.h"

namespace wl::cli::output {

// The kind of a status line, which picks its colour. A value outside the
// three is shown as a failure.
enum class Tone : std::uint8_t { Notice = 0, Success = 1, Failure = 2 };

// Writes "wakelantern › {message}" as one line to standard error, coloured by
// tone when standard error can show colour. Safe from any thread: a line is
// one write.
void status_line(Tone tone, std::string_view message);

// "wakelantern: {message}" on standard error, one write.
void error_line(std::string_view message);

// error_line, then "Run 'wakelantern help' for usage."; returns the usage
// error's exit code, 2.
int usage_error(std::string_view message);

// The line status_line writes, without writing it.
std::string status_line_text(Tone tone, std::string_view message, bool color);

// The text as it may reach a terminal: control characters, which could move
// the cursor, retitle the window or clear the screen, shown as escapes (C0
// and DEL as \x1b, C1 as \u009b); a broken sequence as U+FFFD.
std::string printable(std::string_view text);

// "Off", "On 0:05:00 left", "On ∞ (no time limit)", ... and the running
// commands; no final line feed. Texts that come from other programs (names,
// the update's version, the hot key) are shown printable.
std::string describe_awake(const controller::Status& status);

// describe_awake plus the update note when an update is known.
std::string describe(const controller::Status& status);

// The settings as a borderless table; no final line feed.
std::string settings_table(const controller::Status& status);

// `skill`: the skill text on standard output, or with `install` the skill
// written into every coding agent's folder and a report of each folder (as
// one JSON line with `json`). Returns the exit code: 1 when the home folder
// cannot be found or a folder failed, else 0.
int skill(bool install, bool json);

// The report of `skill --install`: one JSON line (keys sorted), or the
// table of agents, folders and results, or the line saying that no agent was
// found. With a final line feed.
std::string skill_report(const std::vector<skill_install::Target>& targets, bool json);

// A borderless table: columns as wide as their widest cell (in terminal
// columns, not bytes), cells left-aligned, two blanks after every cell, no
// trailing blanks on any line, lines joined by line feeds.
std::string render_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace wl::cli::output
