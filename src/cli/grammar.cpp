#include "cli/grammar.h"

#include <array>

#include "common/text.h"
#include "common/utf8.h"

namespace wl::cli {

namespace {

constexpr std::array<std::string_view, 11> kSubcommands = {
    "on", "off", "toggle", "extend", "status", "settings", "set", "run", "quit", "help", "skill"};

using Failed = Failure<ParseFailure>;

Failed usage(std::string message) {
  return {ParseFailure{false, std::move(message)}};
}

Failed unexpected(std::string_view word) {
  return usage(format("unexpected argument '{}' found", utf8::lossy(word)));
}

Failed missing(std::string_view value_name) {
  return usage(format("the following required arguments were not provided: <{}>", value_name));
}

// The options of the top level and, except -h and --help, of every subcommand.
enum class Flag { Json, Quiet, Display, Help };

std::optional<Flag> flag_of(std::string_view word, bool top_level) {
  if (word == "--json") return Flag::Json;
  if (word == "-q" || word == "--quiet") return Flag::Quiet;
  if (word == "--display") return Flag::Display;
  if (top_level && (word == "-h" || word == "--help")) return Flag::Help;
  return std::nullopt;
}

bool is_option_like(std::string_view word) {
  return word.size() > 1 && word[0] == '-';
}

// Sets one flag; each may be given once.
Result<void, ParseFailure> set_flag(Cli& cli, Flag flag) {
  auto once = [](bool& slot, std::string_view name) -> Result<void, ParseFailure> {
    if (slot) return usage(format("the argument '{}' cannot be used multiple times", name));
    slot = true;
    return {};
  };
  switch (flag) {
    case Flag::Json: return once(cli.json, "--json");
    case Flag::Quiet: return once(cli.quiet, "--quiet");
    case Flag::Display: return once(cli.display, "--display");
    case Flag::Help: return once(cli.help, "--help");
  }
  return {};
}

Result<std::string, ParseFailure> text_of(std::string_view word) {
  if (!utf8::is_valid(word)) return usage("invalid UTF-8 was detected in one or more arguments");
  return std::string(word);
}

// Parses the words after a subcommand word: the global options (not -h,
// --help or -V) anywhere, "--" ending option reading, and the positional
// words in order.
Result<std::vector<std::string>, ParseFailure> subcommand_words(
    Cli& cli, const std::vector<std::string>& words, std::size_t from) {
  std::vector<std::string> positional;
  bool options_end = false;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!options_end) {
      if (w == "--") {
        options_end = true;
        continue;
      }
      if (auto f = flag_of(w, false)) {
        if (auto r = set_flag(cli, *f); !r) return Failed{r.error()};
        continue;
      }
      if (is_option_like(w)) return unexpected(w);
    }
    positional.push_back(w);
  }
  return positional;
}

Result<Command, ParseFailure> parse_subcommand(Cli& cli, const std::vector<std::string>& words,
                                               std::size_t at) {
  const std::string& name = words[at];

  // `run` keeps everything from its first program word on, whatever it looks
  // like; only global options and "--" may come before that word.
  if (name == "run") {
    std::size_t i = at + 1;
    for (; i < words.size(); ++i) {
      if (words[i] == "--") {
        ++i;
        break;
      }
      auto f = flag_of(words[i], false);
      if (!f) break;
      if (auto r = set_flag(cli, *f); !r) return Failed{r.error()};
    }
    if (i >= words.size()) return missing("PROGRAM");
    return Command{Command::Run{{words.begin() + static_cast<std::ptrdiff_t>(i), words.end()}}};
  }

  if (name == "skill") {
    bool install = false;
    bool options_end = false;
    for (std::size_t i = at + 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (!options_end && w == "--") {
        options_end = true;
        continue;
      }
      if (!options_end && w == "--install") {
        if (install) return usage("the argument '--install' cannot be used multiple times");
        install = true;
        continue;
      }
      if (!options_end) {
        if (auto f = flag_of(w, false)) {
          if (auto r = set_flag(cli, *f); !r) return Failed{r.error()};
          continue;
        }
      }
      return unexpected(w);
    }
    return Command{Command::Skill{install}};
  }

  auto rest = subcommand_words(cli, words, at + 1);
  if (!rest) return Failed{rest.error()};
  const std::vector<std::string>& pos = *rest;

  auto none = [&](Command::Variant v) -> Result<Command, ParseFailure> {
    if (!pos.empty()) return unexpected(pos[0]);
    return Command{std::move(v)};
  };

  if (name == "on") {
    if (pos.size() > 1) return unexpected(pos[1]);
    Command::On on;
    if (!pos.empty()) {
      auto t = text_of(pos[0]);
      if (!t) return Failed{t.error()};
      on.duration = *t;
    }
    return Command{on};
  }
  if (name == "extend") {
    if (pos.empty()) return missing("DURATION");
    if (pos.size() > 1) return unexpected(pos[1]);
    auto t = text_of(pos[0]);
    if (!t) return Failed{t.error()};
    return Command{Command::Extend{*t}};
  }
  if (name == "set") {
    if (pos.empty()) return missing("KEY");
    auto key = controller::setting_key(pos[0]);
    if (!key || !controller::setting_key_info(*key).on_command_line) {
      std::string list;
      for (const auto& info : controller::setting_keys())
        if (info.on_command_line) list += (list.empty() ? "" : ", ") + std::string(info.word);
      return usage(format("invalid value '{}' for '<KEY>' (possible values: {})",
                          utf8::lossy(pos[0]), list));
    }
    if (pos.size() < 2) return missing("VALUE");
    Command::Set set{*key, {}};
    for (std::size_t i = 1; i < pos.size(); ++i) {
      auto t = text_of(pos[i]);
      if (!t) return Failed{t.error()};
      set.value.push_back(*t);
    }
    return Command{set};
  }
  if (name == "off") return none(Command::Off{});
  if (name == "toggle") return none(Command::Toggle{});
  if (name == "status") return none(Command::Status{});
  if (name == "settings") return none(Command::Settings{});
  if (name == "quit") return none(Command::Quit{});
  return none(Command::Help{});  // the only subcommand left
}

}  // namespace

std::string version_text() {
  return "wakelantern " WL_VERSION "\n";
}

Result<Cli, ParseFailure> parse(const std::vector<std::string>& words) {
  Cli cli;
  bool option_seen = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-V" || w == "--version") return Failed{ParseFailure{true, version_text()}};
    if (auto f = flag_of(w, true)) {
      if (auto r = set_flag(cli, *f); !r) return Failed{r.error()};
      option_seen = true;
      continue;
    }
    if (is_option_like(w)) return unexpected(w);

    bool is_subcommand = false;
    for (auto s : kSubcommands)
      if (w == s) is_subcommand = true;
    if (is_subcommand && !option_seen) {
      auto c = parse_subcommand(cli, words, i);
      if (!c) return Failed{c.error()};
      cli.command = std::move(*c);
      return cli;
    }
    cli.command =
        Command{Command::External{{words.begin() + static_cast<std::ptrdiff_t>(i), words.end()}}};
    return cli;
  }
  return cli;
}

}  // namespace wl::cli
