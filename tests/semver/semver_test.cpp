// Semantic versions: what is one, and which is newer.

#include "semver/semver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wl::semver {
namespace {

// A text that fails to parse records a test failure but does not stop the test. The default
// Version is returned so that the comparisons after it can still run.
Version v(const char* text) {
  auto parsed = parse(text);
  if (!parsed) ADD_FAILURE() << text << " does not parse";
  return parsed.value_or(Version{});
}

// The accepted forms include hyphens inside identifiers, build metadata with leading zeros
// ("001"), the largest 64-bit major, and a pre-release number too big for 64 bits.
TEST(Semver, OnlyExactSemanticVersionsParse) {
  for (const char* good :
       {"0.3.0", "0.4.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
        "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "1.0.0-rc.1+build.007", "1.0.0+001", "1.0.0-x-y.z",
        "18446744073709551615.0.0", "1.0.0-99999999999999999999999"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(parse(good).has_value());
  }
  // The pre-release alone is kMaxText letters, so the whole text is kMaxText + 6 characters long
  // and must be refused.
  const std::string too_long = "1.0.0-" + std::string(kMaxText, 'a');
  // The rejected forms include leading zeros in numeric parts and numeric pre-releases, empty
  // identifiers, surrounding whitespace, a non-ASCII byte, and a major one past
  // 18446744073709551615.
  for (const std::string bad : {"",
                                "1",
                                "1.2",
                                "1.2.3.4",
                                "v1.2.3",
                                " 1.2.3",
                                "1.2.3 ",
                                "01.2.3",
                                "1.02.3",
                                "1.2.03",
                                "1.2.3-",
                                "1.2.3+",
                                "1.2.3-01",
                                "1.2.3-a..b",
                                "1.2.3-a.",
                                "1.2.3+a..b",
                                "1.2.3-a_b",
                                "1.2.3+ä",
                                "-1.2.3",
                                "1.-2.3",
                                "18446744073709551616.0.0",
                                "1.2.3\n",
                                "<b>1</b>.2.3",
                                too_long.c_str()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse(bad).has_value());
  }
  // The explicit length of 7 keeps the NUL and the x inside the view, so parse must check every
  // byte it is given rather than stop at the terminator.
  EXPECT_FALSE(parse(std::string_view("1.2.3\0x", 7)).has_value());
}

// The pre-release comes back as its dot-separated identifiers. Build metadata comes back as one
// string with its dots kept.
TEST(Semver, TheTextSplitsIntoItsParts) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre;
    std::string build;
  };
  const Case cases[] = {
      {"0.3.0", 0, 3, 0, {}, ""},
      {"1.20.300", 1, 20, 300, {}, ""},
      {"1.0.0-rc.1+build.7", 1, 0, 0, {"rc", "1"}, "build.7"},
      {"1.0.0+001", 1, 0, 0, {}, "001"},
      {"1.0.0-x-y.z", 1, 0, 0, {"x-y", "z"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Version parsed = v(c.text);
    EXPECT_EQ(parsed.major, c.major);
    EXPECT_EQ(parsed.minor, c.minor);
    EXPECT_EQ(parsed.patch, c.patch);
    EXPECT_EQ(parsed.pre, c.pre);
    EXPECT_EQ(parsed.build, c.build);
  }
}

// The list covers each precedence rule. A release ranks above its pre-releases, numeric
// identifiers compare as numbers (2 < 10), numeric ones rank below alphanumeric ones ("10" <
// "alpha"), and a longer identifier list wins when the shared prefix is equal.
TEST(Semver, PrecedenceFollowsTheRules) {
  // Each strictly older than the next.
  const std::vector<const char*> ascending = {"0.3.0",
                                              "0.3.1-alpha",
                                              "0.3.1",
                                              "0.4.0",
                                              "0.10.0",
                                              "1.0.0-0",
                                              "1.0.0-2",
                                              "1.0.0-10",
                                              "1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0",
                                              "2.0.0",
                                              "10.0.0",
                                              "18446744073709551615.0.0"};
  // Every ordered pair is compared, 19 × 19 checks. This proves < matches the list order in both
  // directions and == holds only for an entry with itself.
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(std::string(ascending[i]) + " vs " + ascending[j]);
      EXPECT_EQ(v(ascending[i]) < v(ascending[j]), i < j);
      EXPECT_EQ(v(ascending[i]) == v(ascending[j]), i == j);
    }
}

// Texts that differ only after '+' compare equal, and neither is greater than the other.
TEST(Semver, BuildMetadataDoesNotOrder) {
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1"));
  EXPECT_FALSE(v("0.3.0+later") > v("0.3.0"));
  // Numeric identifiers beyond 64 bits still compare as numbers.
  EXPECT_LT(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000"));
}

}  // namespace
}  // namespace wl::semver
