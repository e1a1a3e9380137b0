#pragma once

// The command line's vocabulary: top-level options, subcommands and their
// arguments. Written by hand: an option before the first word makes that word
// a command to wrap, and `run` keeps every word after its first untouched —
// rules no general parser expresses.
//
// Words are byte strings (the process arguments need not be UTF-8); words that
// are wrapped or run pass through untouched.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "controller/setting_keys.h"

namespace wl::cli {

struct Command {
  struct On {
    std::optional<std::string> duration;
  };
  struct Off {};
  struct Toggle {};
  struct Extend {
    std::string duration;
  };
  struct Status {};
  struct Settings {};
  struct Set {
    controller::SettingKey key;      // one the command line offers
    std::vector<std::string> value;  // one or more words
  };
  struct Run {
    std::vector<std::string> program;  // one or more words
  };
  struct Quit {};
  struct Help {};
  struct Skill {
    bool install = false;
  };
  // Any other first word: the word and every word after it.
  struct External {
    std::vector<std::string> words;
  };

  using Variant = std::variant<On, Off, Toggle, Extend, Status, Settings, Set, Run, Quit, Help,
                               Skill, External>;
  Variant v;
};

struct Cli {
  bool json = false;
  bool quiet = false;
  bool display = false;
  bool help = false;
  std::optional<Command> command;
};

// Why a parse did not give a `Cli`: the version was asked for ("-V"), or the
// words do not fit the grammar (the message is one line without "error: ").
struct ParseFailure {
  bool version = false;
  std::string message;
};

// Whether the word is one of the top-level options, byte for byte.
bool is_option(std::string_view word);

// Parses the words after the program name (after `cli::run` has taken off a
// leading "--" and what follows it).
Result<Cli, ParseFailure> parse(const std::vector<std::string>& words);

// "wakelantern 0.3.0\n"
std::string version_text();

}  // namespace wl::cli
