#pragma once

// The agent skill: one fixed SKILL.md that teaches coding agents to use our
// command line, installed into the skills folder of every agent found in the
// user's home. A file we do not recognise as ours is never overwritten, and a
// symbolic link standing where our folder should be is never written through.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/thread.h"

namespace wl::skill_install {

// The skill, byte for byte as it is written (UTF-8, LF line ends).
extern const std::string_view SKILL_TEXT;

// The folders every agent is found from. Variables that are set but empty
// count as unset; values are used as given, neither made absolute nor checked.
struct Roots {
  std::string home;
  std::string config;  // XDG_CONFIG_HOME, else home/.config
  std::string claude;  // CLAUDE_CONFIG_DIR, else home/.claude
  std::string codex;   // CODEX_HOME, else home/.codex

  // Nothing when no home folder can be found.
  static std::optional<Roots> from_env();
};

struct TargetResult {
  enum class Kind {
    Written,    // created, or an older copy of our own skill replaced
    Unchanged,  // already holds SKILL_TEXT exactly; nothing written
    Skipped,    // left alone; `text` says why
    Failed,     // reading or writing failed; `text` is the system's error
  };
  Kind kind = Kind::Written;
  std::string text;

  static TargetResult written() { return {Kind::Written, {}}; }
  static TargetResult unchanged() { return {Kind::Unchanged, {}}; }
  static TargetResult skipped(std::string reason) { return {Kind::Skipped, std::move(reason)}; }
  static TargetResult failed(std::string error) { return {Kind::Failed, std::move(error)}; }

  bool operator==(const TargetResult&) const = default;
};

// One folder written for every present agent that shares it.
struct Target {
  TargetResult result;
  std::vector<std::string> agents;  // in the order of the agent table
  std::string path;                 // the folder that holds SKILL.md
};

// Finds the agents, groups them by folder and writes the skill, on the
// calling thread. Failures stay in the results; an empty list means no agent
// was found.
std::vector<Target> install(const Roots& roots);

// One refresh as the desktop application runs it: install for the current
// environment and log each failed target.
void refresh_pass();

// Runs refresh_pass() on a thread of its own and returns at once; the result
// is ready when the pass is over.
Finished refresh_in_background();

}  // namespace wl::skill_install
