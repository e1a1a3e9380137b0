// The release manifest: what is read from it, and what makes it unreadable.

#include "updater/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wl::updater {
namespace {

using ::testing::HasSubstr;

// One valid build entry, spliced into the builds array of several cases; it carries all four
// members the parser demands, since a build without minisig is refused below.
const char kBuild[] =
    R"({"os":"linux","cpu":"x86_64","package":"https://h/p.tar","minisig":"sig"})";

// Wraps a member list in braces so each case writes only its members; it adds no commas, so each
// case supplies its own separators.
std::string manifest(const std::string& members) {
  return "{" + members + "}";
}

// Each case gives manifest text and what parse_manifest must extract: the release string as
// written, the notes (nullopt when null or absent) and the number of builds, e.g. 2 in the third
// case, where an entry with an extra size key still counts.
TEST(Manifest, ReadsReleaseNotesAndBuilds) {
  struct Case {
    std::string text;
    std::string release;
    std::optional<std::string> notes;
    std::size_t builds;
  };
  const Case cases[] = {
      {manifest(R"("release":"0.4.0","notes":"Faster.","builds":[)" + std::string(kBuild) + "]"),
       "0.4.0", "Faster.", 1},
      // Notes null or absent; members in any order; unknown keys, also
      // inside builds, ignored; white space around the text.
      {manifest(R"("builds":[],"notes":null,"release":"1.0.0-rc.1+b7")"), "1.0.0-rc.1+b7",
       std::nullopt, 0},
      {" \n" +
           manifest(
               R"("release":"0.4.0","signedAt":[1,{"x":2}],"builds":[{"os":"linux","cpu":"aarch64","package":"https://h/a.tar","minisig":"s","size":5},)" +
               std::string(kBuild) + "]") +
           "\n",
       "0.4.0", std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = parse_manifest(c.text);
    // ASSERT rather than EXPECT because the lines below dereference the result; the streamed error
    // explains a refusal.
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->release, c.release);
    EXPECT_EQ(m->notes, c.notes);
    EXPECT_EQ(m->builds.size(), c.builds);
  }
}

TEST(Manifest, PicksThisPlatformsBuild) {
  auto m = parse_manifest(manifest(
      R"("release":"0.4.0","builds":[{"os":"mac","cpu":"x86_64","package":"https://h/m","minisig":"m"},{"os":"linux","cpu":"aarch64","package":"https://h/a","minisig":"a"},{"os":"linux","cpu":"x86_64","package":"https://h/x","minisig":"x"},{"os":"linux","cpu":"x86_64","package":"https://h/second","minisig":"2"}])"));
  ASSERT_TRUE(m) << m.error();
  const Build* b = build_for(*m, "linux", "x86_64");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->package, "https://h/x");
  EXPECT_EQ(build_for(*m, "windows", "x86_64"), nullptr);
}

// Each text must be refused with an error containing the given fragment; only the fragment is
// compared, so the message may carry more around it.
TEST(Manifest, RefusesAnythingElse) {
  const std::string b = kBuild;
  struct Case {
    std::string text;
    const char* error;  // a part of it
  };
  // Among the cases, "[]" is JSON but not an object, and a complete manifest followed by " {}" is
  // refused as a whole. The last case makes the notes alone kMaxManifestBytes long, so with the
  // other members the text exceeds that limit, and the error must name 65536 bytes.
  const Case cases[] = {
      {"", "unreadable manifest"},
      {"[]", "unreadable manifest"},
      {manifest(R"("builds":[])"), "missing field `release`"},
      {manifest(R"("release":"0.4.0")"), "missing field `builds`"},
      {manifest(R"("release":"0.4.0","release":"0.5.0","builds":[])"), "duplicate field"},
      {manifest(R"("release":4,"builds":[])"), "invalid type"},
      {manifest(R"("release":"0.4.0","notes":["x"],"builds":[])"), "invalid type"},
      {manifest(R"("release":"0.4.0","builds":{})"), "invalid type"},
      {manifest(
           R"("release":"0.4.0","builds":[{"os":"linux","cpu":"x86_64","package":"https://h"}])"),
       "missing field `minisig`"},
      {manifest(R"("release":"0.4.0","builds":[)" + b + "]") + " {}", "unreadable manifest"},
      // The version is shown in a notification title: only a version.
      {manifest(R"("release":"v0.4.0","builds":[])"), "not a semantic version"},
      {manifest(R"("release":"0.4.0 <b>now</b>","builds":[])"), "not a semantic version"},
      {manifest(R"("release":"","builds":[])"), "not a semantic version"},
      {manifest(R"("release":"0.4.0","notes":")" + std::string(kMaxManifestBytes, 'x') +
                R"(","builds":[])"),
       "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    // Only the first 120 characters are traced, since one case is longer than kMaxManifestBytes.
    SCOPED_TRACE(c.text.substr(0, 120));
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m);
    EXPECT_THAT(m.error(), HasSubstr(c.error));
  }
}

// names_release must find the program name, exactly the given release and exactly the given
// platform as leading white-space separated fields. Leading blanks, tabs, repeated blanks and
// trailing fields are allowed. A prerelease suffix, a zero-padded 0.4.00, a missing platform,
// another name, a timestamp/file style comment and empty text all fail.
TEST(Manifest, TrustedCommentMustNameTheRelease) {
  struct Case {
    const char* comment;
    bool names;
  };
  const Case cases[] = {
      {"wakelantern 0.4.0 linux-x86_64", true},
      {"wakelantern\t0.4.0  linux-x86_64 2025-01-31", true},
      {"  wakelantern 0.4.0 linux-x86_64", true},
      {"wakelantern 0.3.9 linux-x86_64", false},
      {"wakelantern 0.4.0-rc.1 linux-x86_64", false},
      {"wakelantern 0.4.0 linux-aarch64", false},
      {"wakelantern 0.4.0", false},
      {"wakelantern 0.4.00 linux-x86_64", false},
      {"other 0.4.0 linux-x86_64", false},
      {"timestamp:1700000000\tfile:wakelantern.tar\thashed", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(names_release(c.comment, "0.4.0", "linux-x86_64"), c.names);
  }
}

}  // namespace
}  // namespace wl::updater
