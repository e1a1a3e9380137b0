/*
 * Checks the command-line parser, the version line, the help screen and the colour decision.
 * describe() flattens each parse result into one short string, so a single table of word lists and
 * expected strings covers the grammar. The help screen is compared byte for byte with golden files
 * read from WL_GOLDEN_DIR. For colour, each case sets or unsets five environment variables before
 * calling color_allowed.
 */
#include "cli/grammar.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/color.h"
#include "cli/help.h"

namespace wl::cli {
namespace {

using Words = std::vector<std::string>;

// A compact picture of a parse: flags, then the command and its words.
std::string describe(const Result<Cli, ParseFailure>& r) {
  // A failure that carries the version flag reads as "version"; any other failure reads as "error:
  // " followed by its message.
  if (!r) return r.error().version ? "version" : "error: " + r.error().message;
  const Cli& c = *r;
  // Flags come out in a fixed order (json, quiet, display, help-flag) whatever their position in
  // the words; for example {"on","5m","--json","--display"} gives "json display on 5m".
  std::string s;
  if (c.json) s += "json ";
  if (c.quiet) s += "quiet ";
  if (c.display) s += "display ";
  if (c.help) s += "help-flag ";
  // With no command only the flags remain, followed by "-"; for example, empty words give "-".
  if (!c.command) return s + "-";
  // Brackets each word so that empty words, and words holding spaces, stay visible: {"make","-j8"}
  // gives "[make][-j8]".
  auto join = [](const Words& w) {
    std::string out;
    for (const auto& x : w) out += "[" + x + "]";
    return out;
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The last else covers the only alternative left, the wrapped program, whose words are
        // joined.
        if constexpr (std::is_same_v<T, Command::On>)
          s += "on" + (v.duration ? " " + *v.duration : "");
        else if constexpr (std::is_same_v<T, Command::Off>)
          s += "off";
        else if constexpr (std::is_same_v<T, Command::Toggle>)
          s += "toggle";
        else if constexpr (std::is_same_v<T, Command::Extend>)
          s += "extend " + v.duration;
        else if constexpr (std::is_same_v<T, Command::Status>)
          s += "status";
        else if constexpr (std::is_same_v<T, Command::Settings>)
          s += "settings";
        else if constexpr (std::is_same_v<T, Command::Set>)
          s += "set " + std::string(setting_key_word(v.key)) + " " + join(v.value);
        else if constexpr (std::is_same_v<T, Command::Run>)
          s += "run " + join(v.program);
        else if constexpr (std::is_same_v<T, Command::Quit>)
          s += "quit";
        else if constexpr (std::is_same_v<T, Command::Help>)
          s += "help";
        else if constexpr (std::is_same_v<T, Command::Skill>)
          s += v.install ? "skill install" : "skill";
        else
          s += "wrap " + join(v.words);
      },
      c.command->v);
  return s;
}

// A flag placed before the first word turns what follows into a wrapped program ("--json status"
// gives "wrap [status]"), while after a subcommand it stays a flag. "--" ends the flags, and "run"
// keeps every word after its program word. -V wins over bogus words only when it comes first.
// Invalid UTF-8 is rejected in a subcommand's arguments but passed through untouched in the words
// of a wrapped program.
TEST(Grammar, ReadsWordsAsTheCommandLineDoes) {
  struct Case {
    Words words;
    std::string want;
  };
  const Case cases[] = {
      {{}, "-"},
      {{"status"}, "status"},
      {{"status", "--json"}, "json status"},
      {{"--json", "status"}, "json wrap [status]"},
      {{"-q", "status"}, "quiet wrap [status]"},
      {{"make", "-j8"}, "wrap [make][-j8]"},
      {{"bun", "run", "dev", "--json"}, "wrap [bun][run][dev][--json]"},
      {{"on"}, "on"},
      {{"on", "5m"}, "on 5m"},
      {{"on", "5m", "--json", "--display"}, "json display on 5m"},
      {{"on", "5m", "extra"}, "error: unexpected argument 'extra' found"},
      {{"on", "-5"}, "error: unexpected argument '-5' found"},
      {{"on", "--help"}, "error: unexpected argument '--help' found"},
      {{"extend"}, "error: the following required arguments were not provided: <DURATION>"},
      {{"extend", "forever"}, "extend forever"},
      {{"set", "hotkey", "Ctrl", "Alt", "K"}, "set hotkey [Ctrl][Alt][K]"},
      {{"set", "default", "1h", "30m"}, "set default [1h][30m]"},
      {{"set", "Display", "on"},
       "error: invalid value 'Display' for '<KEY>' (possible values: display, battery, launch, "
       "notify, update, usage, login, default, hotkey)"},
      // The page's sign-up key is not one the command line offers.
      {{"set", "signup", "done"},
       "error: invalid value 'signup' for '<KEY>' (possible values: display, battery, launch, "
       "notify, update, usage, login, default, hotkey)"},
      {{"set", "display"}, "error: the following required arguments were not provided: <VALUE>"},
      {{"set"}, "error: the following required arguments were not provided: <KEY>"},
      {{"set", "hotkey", "--", "-x"}, "set hotkey [-x]"},
      {{"run"}, "error: the following required arguments were not provided: <PROGRAM>"},
      {{"run", "ls", "-la"}, "run [ls][-la]"},
      {{"run", "--", "status"}, "run [status]"},
      {{"run", "--json", "-la", "--json"}, "json run [-la][--json]"},
      {{"run", "--help"}, "run [--help]"},
      {{"skill"}, "skill"},
      {{"skill", "--install", "--json"}, "json skill install"},
      {{"skill", "--install", "--install"},
       "error: the argument '--install' cannot be used multiple times"},
      {{"help"}, "help"},
      {{"help", "on"}, "error: unexpected argument 'on' found"},
      {{"quit"}, "quit"},
      {{"settings"}, "settings"},
      {{"toggle"}, "toggle"},
      {{"off", "-q"}, "quiet off"},
      {{"-h", "on", "5m"}, "help-flag wrap [on][5m]"},
      {{"--help", "on"}, "help-flag wrap [on]"},
      {{"-V"}, "version"},
      {{"--version", "--bogus"}, "version"},
      {{"status", "-V"}, "error: unexpected argument '-V' found"},
      {{"-x"}, "error: unexpected argument '-x' found"},
      {{"-psn"}, "error: unexpected argument '-psn' found"},
      {{"-qh"}, "error: unexpected argument '-qh' found"},
      {{"--json=1"}, "error: unexpected argument '--json=1' found"},
      {{"--json", "--json", "x"}, "error: the argument '--json' cannot be used multiple times"},
      {{"status", "--json", "--json"},
       "error: the argument '--json' cannot be used multiple times"},
      {{"-", "x"}, "wrap [-][x]"},
      {{"on", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"\xff\xfe", "x"}, "wrap [\xff\xfe][x]"},
  };
  // The words are joined into the failure message so that a failing case can be identified.
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& w : c.words) joined += " " + w;
    EXPECT_EQ(describe(parse(c.words)), c.want) << "words:" << joined;
  }
}

TEST(Grammar, VersionText) {
  EXPECT_EQ(version_text(), "wakelantern 0.3.0\n");
}

// Opens the file in binary mode so bytes compare exactly; a missing file is reported, and the
// empty string returned then fails the comparison as well.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(WL_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every byte of the screen: its 39 lines, and in colour the six heading
// words in the notice colour.
TEST(Help, TheWholeScreenPlainAndInColour) {
  // The plain screen and the coloured screen each have a golden file of their own.
  EXPECT_EQ(help_text(false), golden("help.txt"));
  EXPECT_EQ(help_text(true), golden("help-color.txt"));
}

// FORCE_COLOR and then CLICOLOR_FORCE decide first: "0" turns forcing off, while any other value,
// "false" included, forces colour even without a tty. After those, a non-empty NO_COLOR or a
// CLICOLOR of "0" turns colour off. Otherwise colour needs both a tty and a TERM other than
// "dumb".
TEST(Color, ForcingVariablesWinThenNoColorThenTheTerminal) {
  struct Case {
    const char* force_color;
    const char* clicolor_force;
    const char* no_color;
    const char* clicolor;
    const char* term;
    bool tty;
    bool want;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "xterm", true, true},
      {nullptr, nullptr, nullptr, nullptr, "xterm", false, false},
      {nullptr, nullptr, nullptr, nullptr, "dumb", true, false},
      {nullptr, nullptr, "1", nullptr, "xterm", true, false},
      {nullptr, nullptr, "", nullptr, "xterm", true, true},
      {nullptr, nullptr, nullptr, "0", "xterm", true, false},
      {"1", nullptr, nullptr, nullptr, "dumb", false, true},
      {"1", nullptr, "1", nullptr, "xterm", false, true},
      {"0", nullptr, nullptr, nullptr, "xterm", false, false},
      {"false", nullptr, nullptr, nullptr, "xterm", true, true},
      {nullptr, "1", "1", nullptr, "xterm", false, true},
      {nullptr, "0", nullptr, nullptr, "xterm", false, false},
  };
  // A null value unsets the variable, so that values from one case never leak into the next.
  auto set = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const auto& c : cases) {
    set("FORCE_COLOR", c.force_color);
    set("CLICOLOR_FORCE", c.clicolor_force);
    set("NO_COLOR", c.no_color);
    set("CLICOLOR", c.clicolor);
    set("TERM", c.term);
    // On failure the message lists every input, with "-" for an unset variable.
    EXPECT_EQ(color_allowed(c.tty), c.want)
        << (c.force_color ? c.force_color : "-") << " "
        << (c.clicolor_force ? c.clicolor_force : "-") << " " << (c.no_color ? c.no_color : "-")
        << " " << (c.clicolor ? c.clicolor : "-") << " " << c.term << " tty=" << c.tty;
  }
  // Clears the colour variables afterwards; TERM keeps the value set by the last case.
  for (const char* v : {"FORCE_COLOR", "CLICOLOR_FORCE", "NO_COLOR", "CLICOLOR"}) unsetenv(v);
}

}  // namespace
}  // namespace wl::cli
