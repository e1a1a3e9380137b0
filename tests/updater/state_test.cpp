// The update record of every status, and updates.json.

#include "updater/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "common/scratch.h"
#include "json/decode.h"
#include "updater/release.h"

namespace wl::updater {
namespace {

using wl::test::read_file;
using wl::test::ScopedEnv;
using wl::test::ScratchDir;
using wl::test::write_file;

// A State holding a found release with the given notes and a null package; the other Descriptor
// fields are fixed values.
State found(const std::string& version, std::optional<std::string> notes) {
  State s;
  s.found =
      Found{Descriptor{version, std::move(notes), "https://h/p", "sig", "linux-x86_64"}, nullptr};
  return s;
}

// An empty State gives no status at all. The expected records are positional: the dismissed case
// sets the third member, the installing case with a stored package sets the fourth and fifth,
// progress is sixth and the error seventh.
TEST(UpdateStatus, FromTheFoundUpdate) {
  EXPECT_EQ(status_of(State{}), std::nullopt);

  struct Case {
    const char* what;
    State state;
    controller::UpdateStatus expected;
  };
  // Dismissal counts only when the dismissed version equals the found one: 0.4.0 dismissed leaves
  // 0.4.1 undismissed.
  State dismissed_other = found("0.4.1", "Notes");
  dismissed_other.seen.dismissed = "0.4.0";
  State dismissed_this = found("0.4.1", "Notes");
  dismissed_this.seen.dismissed = "0.4.1";
  State installing = found("0.4.0", std::nullopt);
  installing.installing = true;
  installing.progress = 30;
  // Gives the found release a stored package, so this case is an install of a package already
  // downloaded.
  installing.found->package = std::make_shared<const std::string>("bytes");
  State failed = found("0.4.0", std::nullopt);
  failed.error = kInstallFailed;

  // Notes pass through unchanged unless they hold only white space, including no-break,
  // ideographic and line-separator characters, or are empty; then they count as absent. A
  // zero-width space counts as text.
  const Case cases[] = {
      {"notes kept as they are",
       found("0.4.0", "\nFixes.\n\n"),
       {"0.4.0", "\nFixes.\n\n", false, false, false, std::nullopt, std::nullopt}},
      {"white space only",
       found("0.4.0", " \n\t\u00a0\u3000\u2028"),
       {"0.4.0", std::nullopt, false, false, false, std::nullopt, std::nullopt}},
      {"empty notes",
       found("0.4.0", ""),
       {"0.4.0", std::nullopt, false, false, false, std::nullopt, std::nullopt}},
      {"a zero-width space is text",
       found("0.4.0", "\u200b"),
       {"0.4.0", "\u200b", false, false, false, std::nullopt, std::nullopt}},
      {"no notes",
       found("0.4.0", std::nullopt),
       {"0.4.0", std::nullopt, false, false, false, std::nullopt, std::nullopt}},
      {"another version dismissed",
       dismissed_other,
       {"0.4.1", "Notes", false, false, false, std::nullopt, std::nullopt}},
      {"this version dismissed",
       dismissed_this,
       {"0.4.1", "Notes", true, false, false, std::nullopt, std::nullopt}},
      {"installing a stored package",
       installing,
       {"0.4.0", std::nullopt, false, true, true, 30, std::nullopt}},
      {"failed",
       failed,
       {"0.4.0", std::nullopt, false, false, false, std::nullopt, kInstallFailed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(status_of(c.state), c.expected);
  }
}

// Both keys are always written, in this order, with null for an absent version, and nothing else.
TEST(UpdatesFile, WritesExactlyTheTwoVersions) {
  EXPECT_EQ(json::encode(Seen{}), R"({"notified":null,"dismissed":null})");
  EXPECT_EQ(json::encode(Seen{"0.4.0", std::nullopt}), R"({"notified":"0.4.0","dismissed":null})");
  EXPECT_EQ(json::encode(Seen{"0.4.1", "0.4.0"}), R"({"notified":"0.4.1","dismissed":"0.4.0"})");
}

// Decoding allows missing keys, surrounding white space and unknown keys of any shape, but refuses
// duplicate keys, wrong value types, trailing text, a non-object top level, empty text and a bare
// null.
TEST(UpdatesFile, ReadsOnlyWellFormedFiles) {
  struct Case {
    const char* text;
    std::optional<Seen> expected;
  };
  const Case cases[] = {
      {R"({"notified":null,"dismissed":null})", Seen{}},
      {R"({"notified":"0.4.0","dismissed":"0.3.9"})", Seen{"0.4.0", "0.3.9"}},
      {R"( {"dismissed":"0.4.0"} )", Seen{std::nullopt, "0.4.0"}},
      {R"({"notified":"0.4.0","other":[1,{"a":null}]})", Seen{"0.4.0", std::nullopt}},
      {"{}", Seen{}},
      {R"({"notified":"0.4.0","notified":"0.5.0"})", std::nullopt},
      {R"({"notified":4})", std::nullopt},
      {R"({"dismissed":true})", std::nullopt},
      {R"({"notified":null} x)", std::nullopt},
      {R"(["0.4.0",null])", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto seen = json::decode_text<Seen>(c.text);
    if (c.expected) {
      ASSERT_TRUE(seen) << seen.error().text();
      EXPECT_EQ(*seen, *c.expected);
    } else {
      EXPECT_FALSE(seen);
    }
  }
}

// XDG_CONFIG_HOME points into the scratch folder, so load_seen and save use a config folder
// beneath it that does not exist yet; save must create it.
TEST(UpdatesFile, SavedWholeIntoANewFolderAndLoadedBack) {
  ScratchDir dir;
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", dir / "config");
  const std::string path = dir / "config/app.marrowby.wakelantern/updates.json";

  EXPECT_EQ(load_seen(), Seen{});  // nothing there yet
  save(Seen{"0.4.0", std::nullopt});
  EXPECT_EQ(read_file(path), R"({"notified":"0.4.0","dismissed":null})");
  EXPECT_EQ(load_seen(), (Seen{"0.4.0", std::nullopt}));

  // Replaced, not rewritten in place: a reader holding the old file keeps
  // its text.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  save(Seen{"0.4.0", "0.4.0"});
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A different inode shows the path now names a new file, not the old file rewritten.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(path), R"({"notified":"0.4.0","dismissed":"0.4.0"})");

  // A duplicate key or unparsable text makes load_seen fall back to an empty Seen rather than
  // fail.
  for (const char* unusable : {R"({"notified":"0.4.0","notified":"0.4.0"})", "garbage"}) {
    write_file(path, unusable);
    EXPECT_EQ(load_seen(), Seen{});
  }
}

// percent_of rounds down and caps at 100: 2 of 3 gives 66, 1500 of 1000 gives 100. The UINT64_MAX
// cases need the computation to avoid overflow, since UINT64_MAX - 1 of UINT64_MAX must still give
// 99.
TEST(Progress, WholePercentOfTheAnnouncedSize) {
  struct Case {
    std::uint64_t downloaded, total;
    std::uint8_t percent;
  };
  const Case cases[] = {
      {0, 1000, 0},
      {300, 1000, 30},
      {600, 1000, 60},
      {999, 1000, 99},
      {1000, 1000, 100},
      {1500, 1000, 100},
      {1, 3, 33},
      {2, 3, 66},
      {UINT64_MAX - 1, UINT64_MAX, 99},
      {UINT64_MAX, UINT64_MAX, 100},
      {UINT64_MAX, 1, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.downloaded) + "/" + std::to_string(c.total));
    EXPECT_EQ(percent_of(c.downloaded, c.total), c.percent);
  }
}

}  // namespace
}  // namespace wl::updater
