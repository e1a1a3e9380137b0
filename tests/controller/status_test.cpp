/*
 * Checks the JSON form of Status both ways: status_to_json must write every key in a fixed order,
 * and read_status must read that text back equal, reject bad text with an exact message, and read
 * absent optionals as none. busy() sets every field away from its default, and the expected texts
 * take settings from settings_to_json rather than spelling that format out.
 */
#include "controller/status.h"

#include <gtest/gtest.h>

#include <string>

namespace wl::controller {
namespace {

// Spliced into expected texts so they follow whatever settings_to_json writes for a default
// Settings.
const std::string kDefaultSettings = settings_to_json(Settings{});

Status busy() {
  Status s;
  s.active = true;
  s.session = true;
  s.remaining_seconds = 5399;
  s.total_seconds = 5400;
  s.ends_at = 1'900'000'000;
  // The second command holds the u32 and u64 maxima and a quote and newline in its name, so the
  // writer must print full-width integers and escape strings as \" and \n.
  s.commands = {
      {1, "bun run dev", "~/src/app", 4242, 1'899'994'600, 0},
      {2, "make \"all\"\n", "/tmp", 4294967295u, 18446744073709551615u, 4294967295u},
  };
  s.start_at_login = true;
  s.settings.hotkey = "Ctrl+Shift+K";
  s.update = UpdateStatus{"0.4.0", "Fixes.\n", false, true, true, 100, "Could not install."};
  return s;
}

TEST(Status, WritesEveryKeyInOrderWithNullForNone) {
  Status idle;
  idle.active = true;
  idle.session = true;
  idle.forever = true;
  EXPECT_EQ(status_to_json(idle),
            R"({"active":true,"session":true,"forever":true,"remainingSeconds":null,)"
            R"("totalSeconds":null,"endsAt":null,"commands":[],"startAtLogin":false,"settings":)" +
                kDefaultSettings + R"(,"update":null})");

  // Matches busy(), which changes only the hotkey of a default Settings.
  Settings settings;
  settings.hotkey = "Ctrl+Shift+K";
  EXPECT_EQ(status_to_json(busy()),
            R"({"active":true,"session":true,"forever":false,"remainingSeconds":5399,)"
            R"("totalSeconds":5400,"endsAt":1900000000,"commands":[)"
            R"({"id":1,"name":"bun run dev","cwd":"~/src/app","pid":4242,)"
            R"("startedAt":1899994600,"elapsedSeconds":0},)"
            R"({"id":2,"name":"make \"all\"\n","cwd":"/tmp","pid":4294967295,)"
            R"("startedAt":18446744073709551615,"elapsedSeconds":4294967295}],)"
            R"("startAtLogin":true,"settings":)" +
                settings_to_json(settings) +
                R"(,"update":{"version":"0.4.0","notes":"Fixes.\n","dismissed":false,)"
                R"("ready":true,"installing":true,"progress":100,"error":"Could not install."}})");

  EXPECT_EQ(update_status_to_json(UpdateStatus{"1.0.0", std::nullopt, true, false, false,
                                               std::nullopt, std::nullopt}),
            R"({"version":"1.0.0","notes":null,"dismissed":true,"ready":false,)"
            R"("installing":false,"progress":null,"error":null})");
}

TEST(Status, ReadsBackEqualAndEqualityLooksAtEveryField) {
  for (const Status& s : {Status{}, busy()}) {
    auto back = read_status(status_to_json(s));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
  }
  // Each change touches one nested field (a command's elapsed seconds, the update's progress, the
  // settings' signup), so equality must look inside commands, the optional update and settings.
  Status other = busy();
  other.commands[1].elapsed_seconds -= 1;
  EXPECT_NE(other, busy());
  other = busy();
  other.update->progress = std::nullopt;
  EXPECT_NE(other, busy());
  other = busy();
  other.settings.signup = Signup::Done;
  EXPECT_NE(other, busy());
}

// The required keys other than settings, 80 characters long; wrapped in braces, the closing brace
// lands at column 82, where the missing-field error points.
const std::string kMinimal =
    R"("active":true,"session":false,"forever":false,"commands":[],"startAtLogin":false)";

struct ReadCase {
  std::string text;
  std::string error;  // empty: the read succeeds
};

TEST(Status, ReaderRules) {
  const std::string cmd = R"({"id":1,"name":"n","cwd":"~","pid":2,"startedAt":3)";
  const std::string upd =
      R"({"version":"0.4.0","dismissed":false,"ready":false,"installing":false)";
  // Columns point at the last character of the offending key or value: the duplicate `active` key
  // ends at column 104, after 95 characters of brace, kMinimal and settings. Reading stops at the
  // first problem, so a second commands is a duplicate before its type is checked, and a lone bad
  // commands is reported before any missing field. Unknown keys with any value are skipped, and a
  // number past the u64 maximum is reported as a floating point.
  const ReadCase cases[] = {
      {"{" + kMinimal + R"(,"settings":{}})", ""},
      {"{" + kMinimal + R"(,"settings":{},"update":null,"endsAt":null,"x":[{}],"y":{"z":[]}})", ""},
      {"{" + kMinimal + "}", "missing field `settings` at line 1 column 82"},
      {R"({"session":false,"forever":false,"startAtLogin":false,"settings":{}})",
       "missing field `active` at line 1 column 68"},
      {"{" + kMinimal + R"(,"settings":{},"active":false})",
       "duplicate field `active` at line 1 column 104"},
      {"{" + kMinimal + R"(,"settings":{},"remainingSeconds":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 118"},
      {"{" + kMinimal + R"(,"settings":{},"endsAt":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 125"},
      {"{" + kMinimal + R"(,"settings":[]})",
       "invalid type: sequence, expected struct Settings at line 1 column 93"},
      {"{" + kMinimal + R"(,"settings":{},"commands":{}})",
       "duplicate field `commands` at line 1 column 106"},
      {R"({"commands":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"commands":[1]})",
       "invalid type: integer `1`, expected struct CommandStatus at line 1 column 14"},
      {R"({"commands":[)" + cmd + "}]}", "missing field `elapsedSeconds` at line 1 column 64"},
      {R"({"commands":[)" + cmd + R"(,"elapsedSeconds":0,"pid":-1}]})",
       "duplicate field `pid` at line 1 column 88"},
      {R"({"commands":[{"pid":-1}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {"{" + kMinimal + R"(,"settings":{},"update":5})",
       "invalid type: integer `5`, expected struct UpdateStatus at line 1 column 106"},
      {"{" + kMinimal + R"(,"settings":{},"update":)" + upd + "}}", ""},
      {"{" + kMinimal + R"(,"settings":{},"update":)" + upd + R"(,"progress":256}})",
       "invalid value: integer `256`, expected u8 at line 1 column 189"},
      {"{" + kMinimal + R"(,"settings":{"signup":"later"}})",
       "unknown variant `later`, expected one of `ask`, `skipped`, `done` at line 1 column 110"},
      {"null", "invalid type: null, expected struct Status at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto s = read_status(c.text);
    // An empty error means the read must succeed; otherwise it must fail with exactly that
    // message.
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.text << ": " << s.error();
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error(), c.error) << c.text;
    }
  }
}

TEST(Status, AbsentOptionalsReadAsNone) {
  // An empty settings object reads as default Settings and the absent optional fields as none, so
  // only active differs from a default Status.
  auto s = read_status("{" + kMinimal + R"(,"settings":{}})");
  ASSERT_TRUE(s) << s.error();
  Status expected;
  expected.active = true;
  EXPECT_EQ(*s, expected);

  // Keys inside update may come in any order, and an explicit null for notes reads as none, like
  // the absent progress and error.
  auto u = read_status("{" + kMinimal +
                       R"(,"settings":{},"update":{"installing":true,"version":"0.4.0",)"
                       R"("dismissed":false,"ready":false,"notes":null}})");
  ASSERT_TRUE(u) << u.error();
  ASSERT_TRUE(u->update);
  EXPECT_EQ(*u->update,
            (UpdateStatus{"0.4.0", std::nullopt, false, false, true, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace wl::controller
