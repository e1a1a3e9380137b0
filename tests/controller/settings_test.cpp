/*
 * Checks the settings serializer and reader directly, with no files involved: the exact indented
 * and compact JSON forms, the exact error text read_settings gives for each bad value, round trips
 * through both forms, and the signup words. custom() moves every field off its default and fills
 * the hotkey with quotes, a backslash, a tab and other bytes to exercise string escaping.
 */
#include "controller/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace wl::controller {
namespace {

Settings custom() {
  Settings s;
  s.keep_display_awake = false;
  s.stop_on_battery = true;
  s.activate_at_launch = true;
  s.notify_on_end = false;
  s.default_seconds = std::nullopt;
  s.hotkey = " \"Ctrl\"+\\+\t\x01\x7f+\xc3\xa9/ ";
  s.install_updates = true;
  s.share_usage = false;
  s.signup = Signup::Skipped;
  return s;
}

// The indented form puts each key on its own two-space-indented line, in a fixed order, with no
// trailing newline; the compact form has no spaces at all.
TEST(Settings, DefaultsWriteTheElevenLineFileAndTheCompactForm) {
  EXPECT_EQ(settings_to_json_indented(Settings{}),
            "{\n"
            "  \"keepDisplayAwake\": true,\n"
            "  \"stopOnBattery\": false,\n"
            "  \"activateAtLaunch\": false,\n"
            "  \"notifyOnEnd\": true,\n"
            "  \"defaultSeconds\": 3600,\n"
            "  \"hotkey\": \"Ctrl+Alt+C\",\n"
            "  \"installUpdates\": false,\n"
            "  \"shareUsage\": true,\n"
            "  \"signup\": \"ask\"\n"
            "}");
  EXPECT_EQ(settings_to_json(Settings{}),
            R"({"keepDisplayAwake":true,"stopOnBattery":false,"activateAtLaunch":false,)"
            R"("notifyOnEnd":true,"defaultSeconds":3600,"hotkey":"Ctrl+Alt+C",)"
            R"("installUpdates":false,"shareUsage":true,"signup":"ask"})");
}

TEST(Settings, EveryValueIsWrittenInBothForms) {
  EXPECT_EQ(settings_to_json(custom()),
            R"({"keepDisplayAwake":false,"stopOnBattery":true,"activateAtLaunch":true,)"
            R"("notifyOnEnd":false,"defaultSeconds":null,)"
            "\"hotkey\":\" \\\"Ctrl\\\"+\\\\+\\t\\u0001\x7f+\xc3\xa9/ \","
            R"("installUpdates":true,"shareUsage":false,"signup":"skipped"})");
  std::string file = settings_to_json_indented(custom());
  EXPECT_NE(file.find("\n  \"defaultSeconds\": null,\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\n  \"signup\": \"skipped\"\n}"), std::string::npos) << file;
}

// An empty error means the read must succeed and equal expected.
struct ReadCase {
  std::string text;
  std::string error;  // empty: the read succeeds
  Settings expected;
};

Settings with_default_seconds(std::optional<std::uint32_t> s) {
  Settings r;
  r.default_seconds = s;
  return r;
}

// read_settings applies none of load's replacements: zero stays zero and an empty hotkey stays
// empty. Unknown keys and keys in the wrong case are skipped. Each bad value fails with a message
// naming the line and column, and u32 bounds the seconds, as the 4294967295 and 4294967296 cases
// show.
TEST(Settings, ReaderTakesDefaultsAndRefusesBadValues) {
  Settings done_blank;
  done_blank.signup = Signup::Done;
  done_blank.hotkey = "";
  const ReadCase cases[] = {
      {"{}", "", Settings{}},
      {R"({"extra":[1,{"x":null}],"KeepDisplayAwake":false})", "", Settings{}},
      {R"({"defaultSeconds":null})", "", with_default_seconds(std::nullopt)},
      {R"({"defaultSeconds":0})", "", with_default_seconds(0)},
      {R"({"defaultSeconds":4294967295})", "", with_default_seconds(4294967295u)},
      {" {\"signup\":\"done\",\"hotkey\":\"\"} \r\n\t", "", done_blank},
      {R"({"defaultSeconds":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 20",
       {}},
      {R"({"defaultSeconds":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 21",
       {}},
      {R"({"defaultSeconds":"3600"})",
       "invalid type: string \"3600\", expected u32 at line 1 column 24",
       {}},
      {R"({"defaultSeconds":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28",
       {}},
      {R"({"signup":"Done"})",
       "unknown variant `Done`, expected one of `ask`, `skipped`, `done` at line 1 column 16",
       {}},
      {R"({"signup":2})",
       "invalid type: integer `2`, expected variant identifier at line 1 column 11",
       {}},
      {R"({"keepDisplayAwake":null})",
       "invalid type: null, expected a boolean at line 1 column 24",
       {}},
      {R"({"hotkey":5})", "invalid type: integer `5`, expected a string at line 1 column 11", {}},
      {R"({"hotkey":"a","hotkey":"b"})", "duplicate field `hotkey` at line 1 column 22", {}},
      {"{} x", "trailing characters at line 1 column 4", {}},
      {"{}{}", "trailing characters at line 1 column 3", {}},
      {"[]", "invalid type: sequence, expected struct Settings at line 1 column 0", {}},
      {"", "EOF while parsing a value at line 1 column 0", {}},
      {"{\"hotkey\":\"\xff\"}", "invalid unicode code point at line 1 column 13", {}},
  };
  for (const auto& c : cases) {
    auto s = read_settings(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.text << ": " << s.error();
      EXPECT_EQ(*s, c.expected) << c.text;
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error(), c.error) << c.text;
    }
  }
}

TEST(Settings, BothFormsReadBackEqual) {
  // Both outputs must parse back to the same value, including the zero default that load would
  // turn into no default.
  for (const Settings& s : {Settings{}, custom(), with_default_seconds(0)}) {
    auto from_file = read_settings(settings_to_json_indented(s));
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ(*from_file, s);
    auto from_compact = read_settings(settings_to_json(s));
    ASSERT_TRUE(from_compact) << from_compact.error();
    EXPECT_EQ(*from_compact, s);
  }
}

// Signup words are matched exactly, with no trimming and no case folding; the trimming seen in set
// happens before this call.
TEST(Settings, SignupWordsAreExact) {
  EXPECT_EQ(signup_text(Signup::Ask), "ask");
  EXPECT_EQ(signup_text(Signup::Done), "done");
  EXPECT_EQ(signup_from_text("skipped"), Signup::Skipped);
  EXPECT_EQ(signup_from_text("Done"), std::nullopt);
  EXPECT_EQ(signup_from_text(" done"), std::nullopt);
}

}  // namespace
}  // namespace wl::controller
