/*
 * Checks the text the command line prints: the coloured status line, describe() for each shape of
 * a status, the settings table, the column widths of render_table, and how printable() escapes
 * text from other programs. command() builds a CommandStatus from a name and its elapsed seconds,
 * and it is used to fill the status cases.
 */
#include "cli/output.h"

#include <gtest/gtest.h>

namespace wl::cli::output {
namespace {

using controller::CommandStatus;
using controller::Status;
using controller::UpdateStatus;

// Only the name and the elapsed seconds are set; every other field keeps its default.
CommandStatus command(std::string name, std::uint32_t elapsed) {
  CommandStatus c;
  c.name = std::move(name);
  c.elapsed_seconds = elapsed;
  return c;
}

// With colour on, one escape before "wakelantern" colours the whole line and \x1b[39m resets it
// just before the newline; a tone value outside the enum is shown like Failure.
TEST(Output, StatusLineColoursTheWholeLineByTone) {
  EXPECT_EQ(status_line_text(Tone::Notice, "awake while \"make\" runs", false),
            "wakelantern \u203a awake while \"make\" runs\n");
  EXPECT_EQ(status_line_text(Tone::Notice, "x", true),
            "\x1b[38;2;255;179;64mwakelantern \u203a x\x1b[39m\n");
  EXPECT_EQ(status_line_text(Tone::Success, "x", true),
            "\x1b[38;2;127;217;154mwakelantern \u203a x\x1b[39m\n");
  EXPECT_EQ(status_line_text(Tone::Failure, "x", true),
            "\x1b[38;2;255;138;128mwakelantern \u203a x\x1b[39m\n");
  // Any other value is a failure.
  EXPECT_EQ(status_line_text(static_cast<Tone>(7), "x", true),
            status_line_text(Tone::Failure, "x", true));
}

TEST(Output, DescribesEveryShapeOfStatus) {
  struct Case {
    Status status;
    std::string want;
  };
  Status off;
  Status forever_two;
  // Chained assignment sets all three flags to true.
  forever_two.active = forever_two.session = forever_two.forever = true;
  forever_two.commands = {command("bun run dev", 59), command("make", 3600)};
  Status timed;
  timed.active = timed.session = true;
  timed.remaining_seconds = 59;
  timed.total_seconds = 60;
  Status one_held;
  one_held.active = true;
  one_held.commands = {command("make", 125)};
  Status three_held = one_held;
  three_held.commands = {command("a", 0), command("b", 1), command("c", 2)};
  Status session_without_numbers;
  session_without_numbers.active = session_without_numbers.session = true;

  // Elapsed times under an hour read m:ss (125 gives 2:05), an hour or more reads h:mm:ss (3600
  // gives 1:00:00), and remaining time always reads h:mm:ss (59 gives 0:00:59).
  const Case cases[] = {
      {off, "Off"},
      {forever_two, "On \u221e (no time limit)\nRunning: bun run dev (0:59), make (1:00:00)"},
      {timed, "On 0:00:59 left"},
      {one_held, "On while 1 command runs\nRunning: make (2:05)"},
      {three_held, "On while 3 commands run\nRunning: a (0:00), b (0:01), c (0:02)"},
      {session_without_numbers, "On"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.status), c.want);

  Status with_update = timed;
  // The update fields are positional; only the version string and the third flag are set here.
  with_update.update = UpdateStatus{"0.4.0", std::nullopt, true, false, false, std::nullopt, {}};
  EXPECT_EQ(describe(with_update),
            "On 0:00:59 left\nUpdate available: Wakelantern 0.4.0 (Update in the menu bar app)");
  // describe_awake leaves out the update line that describe adds.
  EXPECT_EQ(describe_awake(with_update), "On 0:00:59 left");
}

// A default-built Status produces the default settings, laid out as two key/value pairs per row.
TEST(Output, SettingsTableOfTheDefaults) {
  Status s;
  EXPECT_EQ(settings_table(s),
            "display  on   battery  off\n"
            "launch   off  notify   on\n"
            "login    off  default  1h\n"
            "update   off  hotkey   Ctrl+Alt+C\n"
            "usage    on");
}

// Default lengths: nullopt gives "forever", 3661 gives "1h 1m 1s", 5400 gives "1h 30m", and 86400
// gives "1day", with no space before the unit.
TEST(Output, SettingsTableLengthsAndWideHotkeys) {
  struct Case {
    std::optional<std::uint32_t> seconds;
    std::string want;
  };
  const Case cases[] = {{std::nullopt, "forever"}, {60, "1m"},      {3661, "1h 1m 1s"},
                        {5400, "1h 30m"},          {86400, "1day"}, {172800, "2days"}};
  for (const auto& c : cases) {
    Status s;
    s.settings.default_seconds = c.seconds;
    std::string table = settings_table(s);
    // The surrounding text pins the value to its cell: after "login off" and at the end of its
    // row.
    EXPECT_NE(table.find("\nlogin    off  default  " + c.want + "\n"), std::string::npos) << table;
  }
  // Column widths count terminal columns: a two-column character takes two.
  EXPECT_EQ(render_table({{"\u5168", "x"}, {"ab", "y"}, {"c"}}), "\u5168  x\nab  y\nc");
  // "café" takes four columns, so the shorter cell "a" is padded with three spaces, and the
  // two-space gap follows.
  EXPECT_EQ(render_table({{"caf\u00e9", "x"}, {"a", "y"}}), "caf\u00e9  x\na     y");
}

TEST(Output, ControlCharactersFromOtherProgramsReachNoTerminal) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"bun run dev", "bun run dev"},
      {"caf\u00e9 \u5168 \u203a", "caf\u00e9 \u5168 \u203a"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"a\nb\tc\rd", "a\\x0ab\\x09c\\x0dd"},
      {std::string("nul\0", 4) + "\x7f", "nul\\x00\\x7f"},
      {"\u009b2J\u0085", "\\u009b2J\\u0085"},
      {"\xff\xc3", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.text;

  // Control text placed in a command name, in an update version and in the hotkey is escaped both
  // by describe and by the settings table.
  Status s;
  s.active = true;
  s.commands = {command("\x1b[2Jmake", 1)};
  s.update = UpdateStatus{"0.4.0\x1b[31m", std::nullopt, false, false, false, std::nullopt, {}};
  s.settings.hotkey = "Ctrl+\x1b[5m";
  EXPECT_EQ(describe(s),
            "On while 1 command runs\nRunning: \\x1b[2Jmake (0:01)\n"
            "Update available: Wakelantern 0.4.0\\x1b[31m (Update in the menu bar app)");
  EXPECT_NE(settings_table(s).find("hotkey   Ctrl+\\x1b[5m"), std::string::npos);
}

}  // namespace
}  // namespace wl::cli::output
