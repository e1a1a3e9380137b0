/*
 * Turns the words after the program name into a `Cli`: top-level options set its flags, a known
 * subcommand word hands the remaining words to that subcommand's parser, and any other word makes
 * it and every later word a command to wrap. The option flags live in the one `Cli`, so a
 * subcommand reading options after its word reports a repeat of one already given before it. Every
 * subcommand parser goes through `read`, whose `Reading` picks how the non-option words are kept.
 * Each failure is a `ParseFailure` that the caller prints.
 */
#include "cli/grammar.h"

#include <array>
#include <span>

#include "build_settings.h"
#include "common/text.h"
#include "common/utf8.h"

namespace wl::cli {

namespace {

using Failed = Failure<ParseFailure>;
using Words = std::span<const std::string>;

// version stays false, so the caller reports the message as a usage error with exit code 2 instead
// of printing it as the version.
Failed usage(std::string message) {
  return {ParseFailure{false, std::move(message)}};
}

// The word is shown lossily so that bytes that are not UTF-8 still make a printable message.
Failed unexpected(std::string_view word) {
  return usage(format("unexpected argument '{}' found", utf8::lossy(word)));
}

Failed missing(std::string_view value_name) {
  return usage(format("the following required arguments were not provided: <{}>", value_name));
}

Failed given_twice(std::string_view name) {
  return usage(format("the argument '{}' cannot be used multiple times", name));
}

// The options of the top level; all but --help are taken after a subcommand
// too. `name` is how a repeat is reported.
struct Option {
  // `flag` points at the Cli member it sets; -q and --quiet share both flag and name, so "-q
  // --quiet" is reported as '--quiet' given twice.
  std::string_view word;
  bool Cli::*flag;
  std::string_view name;
  bool top_level_only = false;
};

constexpr std::array<Option, 6> kOptions{{
    {"--json", &Cli::json, "--json"},
    {"-q", &Cli::quiet, "--quiet"},
    {"--quiet", &Cli::quiet, "--quiet"},
    {"--display", &Cli::display, "--display"},
    {"-h", &Cli::help, "--help", true},
    {"--help", &Cli::help, "--help", true},
}};

// A linear scan of kOptions; with top_level false, -h and --help are not found, so after a
// subcommand they are read as ordinary words.
const Option* option_of(std::string_view word, bool top_level) {
  for (const Option& o : kOptions)
    if (o.word == word && (top_level || !o.top_level_only)) return &o;
  return nullptr;
}

}  // namespace

// Checks the top-level set, which includes -h and --help but not -V or --version.
bool is_option(std::string_view word) {
  return option_of(word, true) != nullptr;
}

namespace {

// Sets one option; each may be given once.
Result<void, ParseFailure> take(Cli& cli, const Option& o) {
  // The flag doubles as the record of having seen the option: a second sighting anywhere on the
  // line, before or after the subcommand, fails.
  if (cli.*o.flag) return given_twice(o.name);
  cli.*o.flag = true;
  return {};
}

bool is_option_like(std::string_view word) {
  // A lone "-" is not option-like, so it passes as a positional word.
  return word.size() > 1 && word[0] == '-';
}

Result<std::string, ParseFailure> text_of(std::string_view word) {
  // Only values handed to the application come through here; words to wrap or run are kept as
  // bytes.
  if (!utf8::is_valid(word)) return usage("invalid UTF-8 was detected in one or more arguments");
  return std::string(word);
}

// How a subcommand reads the words after it. Every subcommand takes the
// options (not -h, --help or -V) anywhere before a "--", which ends them.
struct Reading {
  enum class Positional {
    Collect,  // the other words, in order
    Refuse,   // none: the first is an error
    Program,  // the first other word and every word after it, untouched
  };
  Positional positional = Positional::Collect;
  std::string_view own_option;  // an option of this subcommand alone
};

struct Read {
  std::vector<std::string> positional;
  bool own_option = false;
};

Result<Read, ParseFailure> read(Cli& cli, Words words, Reading how) {
  using P = Reading::Positional;
  Read out;
  auto program_from = [&](std::size_t i) {
    // Keeps the words verbatim from i on, so later options and "--" belong to the program.
    out.positional.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    return out;
  };
  bool options_end = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!options_end) {
      if (w == "--") {
        // For `run`, the words after "--" go to the program untouched: "--json -- ls -l" sets json
        // and keeps ["ls", "-l"].
        if (how.positional == P::Program) return program_from(i + 1);
        // For the other readings, later words, even "--json" or "-x", are positional from here on.
        options_end = true;
        continue;
      }
      // Checked before the shared options, so the subcommand's own word is taken here first.
      if (!how.own_option.empty() && w == how.own_option) {
        if (out.own_option) return given_twice(w);
        out.own_option = true;
        continue;
      }
      if (const Option* o = option_of(w, false)) {
        if (auto r = take(cli, *o); !r) return Failed{r.error()};
        continue;
      }
      // The first non-option word starts the program, even when it looks like an option: "run -h"
      // keeps ["-h"].
      if (how.positional == P::Program) return program_from(i);
      if (is_option_like(w)) return unexpected(w);
    }
    // This sits outside the options_end branch, so Refuse also rejects words after "--".
    if (how.positional == P::Refuse) return unexpected(w);
    out.positional.push_back(w);
  }
  return out;
}

using Parsed = Result<Command, ParseFailure>;

// A subcommand without arguments.
template <typename T>
Parsed bare(Cli& cli, Words words) {
  // Default Reading collects the positionals, then the first one is rejected: "off --json" parses,
  // "off x" fails on 'x'.
  auto r = read(cli, words, {});
  if (!r) return Failed{r.error()};
  if (!r->positional.empty()) return unexpected(r->positional[0]);
  return Command{T{}};
}

Parsed on(Cli& cli, Words words) {
  auto r = read(cli, words, {});
  if (!r) return Failed{r.error()};
  const auto& pos = r->positional;
  if (pos.size() > 1) return unexpected(pos[1]);
  Command::On on;
  if (!pos.empty()) {
    auto t = text_of(pos[0]);
    if (!t) return Failed{t.error()};
    // The duration stays text; it is not parsed here.
    on.duration = *t;
  }
  return Command{on};
}

Parsed extend(Cli& cli, Words words) {
  auto r = read(cli, words, {});
  if (!r) return Failed{r.error()};
  const auto& pos = r->positional;
  // Exactly one word: none reports DURATION missing, a second is unexpected.
  if (pos.empty()) return missing("DURATION");
  if (pos.size() > 1) return unexpected(pos[1]);
  auto t = text_of(pos[0]);
  if (!t) return Failed{t.error()};
  return Command{Command::Extend{*t}};
}

Failed unknown_key(std::string_view word) {
  std::string list;
  // Only keys offered on the command line, in setting_keys order, joined by ", ".
  for (const auto& info : controller::setting_keys())
    if (info.on_command_line) list += (list.empty() ? "" : ", ") + std::string(info.word);
  return usage(
      format("invalid value '{}' for '<KEY>' (possible values: {})", utf8::lossy(word), list));
}

Parsed set(Cli& cli, Words words) {
  auto r = read(cli, words, {});
  if (!r) return Failed{r.error()};
  const auto& pos = r->positional;
  if (pos.empty()) return missing("KEY");
  auto key = controller::setting_key(pos[0]);
  // The key is judged before a missing value, so "set bogus" names the bad key rather than asking
  // for VALUE.
  if (!key || !controller::setting_key_info(*key).on_command_line) return unknown_key(pos[0]);
  if (pos.size() < 2) return missing("VALUE");
  Command::Set set{*key, {}};
  // Every word after the key is part of the value, each checked as UTF-8.
  for (std::size_t i = 1; i < pos.size(); ++i) {
    auto t = text_of(pos[i]);
    if (!t) return Failed{t.error()};
    set.value.push_back(*t);
  }
  return Command{set};
}

// `run` keeps everything from its first program word on, whatever it looks
// like; only options and "--" may come before that word.
Parsed run(Cli& cli, Words words) {
  auto r = read(cli, words, {.positional = Reading::Positional::Program, .own_option = {}});
  if (!r) return Failed{r.error()};
  // Reached when nothing but options and "--" follow `run`.
  if (r->positional.empty()) return missing("PROGRAM");
  return Command{Command::Run{std::move(r->positional)}};
}

Parsed skill(Cli& cli, Words words) {
  // Refuse makes any positional an error, so only the shared options and --install are taken.
  auto r = read(cli, words, {.positional = Reading::Positional::Refuse, .own_option = "--install"});
  if (!r) return Failed{r.error()};
  return Command{Command::Skill{r->own_option}};
}

struct Subcommand {
  std::string_view word;
  // Called with the words after the subcommand word and the same Cli, so options after it land in
  // the same flags.
  Parsed (*parse)(Cli&, Words);
};

constexpr std::array<Subcommand, 11> kSubcommands{{
    {"on", on},
    {"off", bare<Command::Off>},
    {"toggle", bare<Command::Toggle>},
    {"extend", extend},
    {"status", bare<Command::Status>},
    {"settings", bare<Command::Settings>},
    {"set", set},
    {"run", run},
    {"quit", bare<Command::Quit>},
    {"help", bare<Command::Help>},
    {"skill", skill},
}};

const Subcommand* subcommand_of(std::string_view word) {
  for (const Subcommand& s : kSubcommands)
    if (s.word == word) return &s;
  return nullptr;
}

}  // namespace

std::string version_text() {
  // WL_VERSION is joined to the literals at compile time.
  return "wakelantern " WL_VERSION "\n";
}

Result<Cli, ParseFailure> parse(const std::vector<std::string>& words) {
  Cli cli;
  bool option_seen = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Only recognised at the top level; after a subcommand -V is an unexpected or program word.
    // The text travels as a failure with version set, which the caller prints on standard output
    // with exit code 0.
    if (w == "-V" || w == "--version") return Failed{ParseFailure{true, version_text()}};
    if (const Option* o = option_of(w, true)) {
      if (auto r = take(cli, *o); !r) return Failed{r.error()};
      option_seen = true;
      continue;
    }
    // Any other dash word fails here, even after options, so an unknown option is not taken for a
    // command to wrap.
    if (is_option_like(w)) return unexpected(w);

    // An option before the first word makes that word a command to wrap.
    if (const Subcommand* s = subcommand_of(w); s && !option_seen) {
      // For example "status --json" hands ["--json"] to the status parser, while "--quiet status"
      // skips this branch and wraps a program named status.
      auto c = s->parse(cli, Words(words).subspan(i + 1));
      if (!c) return Failed{c.error()};
      cli.command = std::move(*c);
      return cli;
    }
    // For example "bun run dev" becomes External with all three words.
    cli.command =
        Command{Command::External{{words.begin() + static_cast<std::ptrdiff_t>(i), words.end()}}};
    return cli;
  }
  // No words, or only options: a Cli with no command.
  return cli;
}

}  // namespace wl::cli
