/*
 * Runs the command line: it splits off a wrap given after leading options and "--", parses the
 * rest with the grammar, then sends the result to help, the wrapper, the skill output or the
 * control client, returning the exit code.
 */
#include "cli/mod.h"

#include <cstdio>
#include <optional>
#include <variant>

#include "cli/control.h"
#include "cli/grammar.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/wrap.h"

namespace wl::cli {

namespace {

// The words split at a "--" that follows nothing but leading options: what
// comes after it is a command to wrap, whatever it looks like.
struct Split {
  std::vector<std::string> words;
  std::optional<std::vector<std::string>> after_dashes;
};

// For example ["-q", "--", "status"] gives words ["-q"] and after_dashes ["status"], so status is
// wrapped, not run as the subcommand. -V is not skipped as an option, so ["-V", "--", "x"] is not
// split.
Split split_at_dashes(const std::vector<std::string>& args) {
  Split split{args, std::nullopt};
  std::size_t i = 0;
  while (i < args.size() && is_option(args[i])) ++i;
  if (i < args.size() && args[i] == "--") {
    split.after_dashes.emplace(args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
    split.words.resize(i);
  }
  return split;
}

int help() {
  print_help();
  return 0;
}

int wrap_program(const Cli& cli, const std::vector<std::string>& program) {
  if (program.empty())
    return output::usage_error("run needs a command, e.g. 'wakelantern run -- status'.");
  return wrap::run(program, cli.quiet, cli.display);
}

int run_command(const Cli& cli, const Command& command) {
  return std::visit(
      [&](const auto& c) -> int {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Command::Run>) {
          return wrap_program(cli, c.program);
        } else if constexpr (std::is_same_v<T, Command::External>) {
          return wrap_program(cli, c.words);
        } else if constexpr (std::is_same_v<T, Command::Help>) {
          return help();
        } else if constexpr (std::is_same_v<T, Command::Skill>) {
          return output::skill(c.install, cli.json);
        } else {
          // On, Off, Toggle, Extend, Status, Settings, Set and Quit: the whole command goes to the
          // control client.
          return control::run(command, cli.json);
        }
      },
      command.v);
}

}  // namespace

int run(const std::vector<std::string>& args) {
  const Split split = split_at_dashes(args);
  auto parsed = parse(split.words);
  if (!parsed) {
    // A version request is not an error: its text goes to standard output and the exit code is 0.
    if (!parsed.error().version) return output::usage_error(parsed.error().message);
    std::fputs(parsed.error().message.c_str(), stdout);
    return 0;
  }
  const Cli& cli = *parsed;
  // Help wins over any command, so "--help ls" shows help rather than wrapping ls.
  if (cli.help) return help();
  if (cli.command) return run_command(cli, *cli.command);
  // The words after "--" are wrapped only when the grammar found no command; a bare "--" leaves
  // them empty and falls back to help.
  if (split.after_dashes && !split.after_dashes->empty())
    return wrap_program(cli, *split.after_dashes);
  return help();
}

}  // namespace wl::cli
