/*
 * Checks the tray's window-free text and menu rules, all pure functions of a controller::Status.
 * Small builders make the off, timed, unlimited and command-holding statuses that the tables feed
 * to header_for, tooltip_for and title_for. shape_of is then tested as a summary that ignores
 * moving clocks but changes with any change of structure. The last tests pin down how menu ids
 * carry seconds and how names are escaped for menu hosts.
 */
#include "tray/texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wl::tray {
namespace {

using controller::CommandStatus;
using controller::Status;
using controller::UpdateStatus;

// A default Status; every text reads it as off.
Status off() {
  return {};
}

// Only the remaining seconds vary; total and end time stay fixed, so any change in the texts comes
// from the remaining time alone.
Status timed(std::uint32_t remaining) {
  Status s;
  s.active = s.session = true;
  s.remaining_seconds = remaining;
  s.total_seconds = 3600;
  s.ends_at = 1'700'000'000;
  return s;
}

// Has no remaining_seconds at all; forever alone makes the texts say there is no time limit.
Status unlimited() {
  Status s;
  s.active = s.session = s.forever = true;
  return s;
}

// Only id, name and elapsed seconds vary between calls; the other fields are fixed filler.
CommandStatus command(std::uint32_t id, std::string name, std::uint32_t elapsed) {
  return {id, std::move(name), "~/src", 4242, 1'700'000'000, elapsed};
}

// Leaves session unset, so the texts come from the commands; an empty list also makes the status
// inactive.
Status held(std::vector<CommandStatus> commands) {
  Status s;
  s.active = !commands.empty();
  s.commands = std::move(commands);
  return s;
}

struct TextCase {
  const char* what;
  Status status;
  std::optional<std::string> header;
  std::string tooltip;
  std::string title;
};

// The title drops the hour under one hour: 3600 gives "1:00:00" but 3599 gives "59:59". A
// command's clock is shown the same way, so 65 gives "1:05" and 3725 gives "1:02:05". A running
// session hides the commands entirely.
TEST(TrayTexts, HeaderTooltipAndTitleFollowTheStatus) {
  Status timed_with_command = timed(59);
  timed_with_command.commands = {command(3, "make", 4000)};
  const TextCase cases[] = {
      {"off", off(), std::nullopt, "Wakelantern: Off", ""},
      {"a timed session just started", timed(3600), "On, 1:00:00 left",
       "Wakelantern: On, 1:00:00 left", "1:00:00"},
      {"one second later", timed(3599), "On, 0:59:59 left", "Wakelantern: On, 0:59:59 left",
       "59:59"},
      {"the end has passed", timed(0), "On, 0:00:00 left", "Wakelantern: On, 0:00:00 left", "0:00"},
      {"no time limit", unlimited(), "On, no time limit", "Wakelantern: On, no time limit", "∞"},
      {"a session wins over held commands", timed_with_command, "On, 0:00:59 left",
       "Wakelantern: On, 0:00:59 left", "0:59"},
      {"one held command", held({command(1, "make", 65)}), std::nullopt,
       "Wakelantern: Awake while 1 command runs", "▶ 1:05"},
      {"two held commands, the first one's clock",
       held({command(1, "a", 3725), command(2, "b", 5)}), std::nullopt,
       "Wakelantern: Awake while 2 commands run", "▶ 1:02:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(header_for(c.status), c.header);
    EXPECT_EQ(tooltip_for(c.status), c.tooltip);
    EXPECT_EQ(title_for(c.status), c.title);
  }
}

// Active and session are both set, yet without remaining seconds every text falls back to the off
// form.
TEST(TrayTexts, ATimedSessionWithoutRemainingSecondsHasNoHeader) {
  Status s = timed(10);
  s.remaining_seconds.reset();
  EXPECT_EQ(header_for(s), std::nullopt);
  EXPECT_EQ(tooltip_for(s), "Wakelantern: Off");
  EXPECT_EQ(title_for(s), "");
}

// The clock's hours never wrap: 4294967295 seconds is 1193046 hours, 28 minutes and 15 seconds. An
// empty name still keeps the four spaces.
TEST(TrayTexts, CommandLabelIsNameFourSpacesAndShortClock) {
  EXPECT_EQ(command_label("make", 0), "make    0:00");
  EXPECT_EQ(command_label("build_all", 3599), "build_all    59:59");
  EXPECT_EQ(command_label("bun run dev", 90061), "bun run dev    25:01:01");
  EXPECT_EQ(command_label("", 4294967295u), "    1193046:28:15");
}

// The restart label needs both a finished download and installs switched on. Installing overrides
// both flags and disables the item. The shape has to carry the same label and enabled flag.
TEST(TrayTexts, UpdateItemInItsThreeForms) {
  struct Case {
    const char* what;
    bool ready, installing, install_updates;
    UpdateItem item;
  };
  const Case cases[] = {
      {"found", false, false, false, {"Update to 0.4.0…", true}},
      {"found, installs on", false, false, true, {"Update to 0.4.0…", true}},
      {"downloaded, installs off", true, false, false, {"Update to 0.4.0…", true}},
      {"downloaded, installs on", true, false, true, {"Restart to Update (0.4.0)", true}},
      {"installing", true, true, true, {"Updating to 0.4.0…", false}},
      {"installing before the download ended", false, true, false, {"Updating to 0.4.0…", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Status s;
    s.settings.install_updates = c.install_updates;
    s.update = UpdateStatus{"0.4.0",      std::nullopt, false,       c.ready,
                            c.installing, std::nullopt, std::nullopt};
    EXPECT_EQ(update_item(s), c.item);
    Shape shape = shape_of(s);
    EXPECT_EQ(shape.update_label, c.item.label);
    EXPECT_EQ(shape.update_enabled, c.item.enabled);
  }
  // Without an update there is no item at all.
  EXPECT_EQ(update_item(off()), std::nullopt);
}

TEST(TrayShape, SummarisesTheStructure) {
  Status s = timed(100);
  s.commands = {command(7, "make", 1), command(9, "test", 2)};
  Shape shape = shape_of(s);
  EXPECT_EQ(shape.commands,
            (std::vector<std::pair<std::uint32_t, std::string>>{{7, "make"}, {9, "test"}}));
  EXPECT_TRUE(shape.active);
  EXPECT_TRUE(shape.session);
  EXPECT_TRUE(shape.timed);
  EXPECT_FALSE(shape.update_label);

  Shape endless = shape_of(unlimited());
  EXPECT_TRUE(endless.session);
  EXPECT_FALSE(endless.timed);
}

// The second status moves only clocks and download progress, so both must give the same shape.
TEST(TrayShape, ClocksDoNotChangeTheShapeButStructureDoes) {
  Status base = timed(3599);
  base.commands = {command(1, "make", 10)};
  base.update = UpdateStatus{"0.4.0", std::nullopt, false, false, false, 40, std::nullopt};

  Status later = base;
  later.remaining_seconds = 3598;
  later.ends_at = 1'700'000'999;
  later.commands[0].elapsed_seconds = 11;
  later.update->progress = 41;  // progress is the page's, not the menu's
  EXPECT_EQ(shape_of(base), shape_of(later));

  // Each change below touches structure, so each must give a different shape from the base.
  struct Change {
    const char* what;
    void (*apply)(Status&);
  };
  const Change changes[] = {
      {"a second command", [](Status& s) { s.commands.push_back(command(2, "test", 0)); }},
      {"the command ended", [](Status& s) { s.commands.clear(); }},
      {"another command in its place", [](Status& s) { s.commands[0].id = 2; }},
      {"a renamed command", [](Status& s) { s.commands[0].name = "make all"; }},
      {"session now unlimited", [](Status& s) { s.forever = true; }},
      {"session ended", [](Status& s) { s.session = false; }},
      {"not active", [](Status& s) { s.active = false; }},
      {"update gone", [](Status& s) { s.update.reset(); }},
      {"update installing", [](Status& s) { s.update->installing = true; }},
      {"another version", [](Status& s) { s.update->version = "0.5.0"; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    Status changed = base;
    c.apply(changed);
    EXPECT_NE(shape_of(base), shape_of(changed));
  }
}

// update_enabled only takes part in the comparison while a label is present; without one, a lone
// difference in the flag is ignored.
TEST(TrayShape, UpdateEnabledCountsOnlyWithALabel) {
  Shape a, b;
  a.update_enabled = true;
  EXPECT_EQ(a, b);
  a.update_label = b.update_label = "Update to 0.4.0…";
  EXPECT_NE(a, b);
  b.update_enabled = true;
  EXPECT_EQ(a, b);
  b.update_label.reset();
  EXPECT_NE(a, b);
}

// Accepted: plain ASCII digits, with leading zeros and at most one plus sign, up to 4294967295.
// Refused: overflow, minus signs, spaces, suffixes, full-width digits and any other prefix.
TEST(TrayMenuIds, OnIdsCarryAnUnsigned32BitNumber) {
  struct Case {
    const char* id;
    std::optional<std::uint32_t> seconds;
  };
  const Case cases[] = {
      {"on-900", 900},
      {"on-0600", 600},
      {"on-+60", 60},
      {"on-0", 0},
      {"on-4294967295", 4294967295u},
      {"on-00000000000000000004294967295", 4294967295u},
      {"on-", std::nullopt},
      {"on-+", std::nullopt},
      {"on--5", std::nullopt},
      {"on-4294967296", std::nullopt},
      {"on-99999999999999999999", std::nullopt},
      {"on-1h", std::nullopt},
      {"on- 5", std::nullopt},
      {"on-5 ", std::nullopt},
      {"on-++5", std::nullopt},
      {"on-forever", std::nullopt},
      {"extend-900", std::nullopt},
      {"on900", std::nullopt},
      {"on-１", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(on_id_seconds(c.id), c.seconds);
  }
}

// Every underscore is doubled; all other characters, multibyte ones included, pass through
// unchanged.
TEST(TrayMenuIds, UnderscoresAreDoubledForMenuHosts) {
  EXPECT_EQ(escape_mnemonics("build_all"), "build__all");
  EXPECT_EQ(escape_mnemonics("__init__"), "____init____");
  EXPECT_EQ(escape_mnemonics("Keep Awake ∞"), "Keep Awake ∞");
}

}  // namespace
}  // namespace wl::tray
