/*
 * Checks parse_length, which turns user text into seconds or no limit, and the formatters
 * format_ran, clock_text and format_length_words. expect_parse takes each table row and expects
 * either its exact error text or its value. Bare numbers are minutes, unit parts are summed, and
 * the result must fit in 32 bits and exceed zero.
 */
#include "duration/duration.h"

#include <gtest/gtest.h>

#include <string>

namespace wl::duration {
namespace {

constexpr std::uint32_t kNoLimit = 0;  // stands for "no time limit" in the table

// `shown` is the input after trimming, as the message quotes it.
std::string invalid(const std::string& shown) {
  return "Invalid duration '" + shown + "'. Use 30m, 2h, 1h30m, 45 (minutes) or forever.";
}
std::string zero(const std::string& shown) {
  return "Duration must be longer than zero: " + shown;
}

// error is checked first, so seconds is never read for a failing row; that lets such rows hold 0
// although kNoLimit is 0 too.
struct LengthCase {
  std::string input;
  std::uint32_t seconds;  // when error is empty; kNoLimit for no limit
  std::string error;
};

// The result is an error or an optional count where none means no limit; each branch asserts the
// outer level before reading the inner one.
void expect_parse(const LengthCase& c) {
  SCOPED_TRACE("input '" + c.input + "'");
  const auto got = parse_length(c.input);
  if (!c.error.empty()) {
    ASSERT_FALSE(got.has_value()) << "parsed as " << got->value_or(0);
    EXPECT_EQ(got.error(), c.error);
  } else if (c.seconds == kNoLimit) {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_FALSE(got->has_value()) << "parsed as " << **got;
  } else {
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_TRUE(got->has_value()) << "parsed as no limit";
    EXPECT_EQ(**got, c.seconds);
  }
}

// 71582788 minutes is 4294967280 seconds, within the u32 maximum 4294967295, while 71582789 gives
// 4294967340 and fails; only a single plus sign is accepted.
TEST(DurationParseLength, BareNumbersCountMinutes) {
  const LengthCase cases[] = {
      {"45", 2700, ""},
      {"+45", 2700, ""},
      {"045", 2700, ""},
      {"-45", 0, invalid("-45")},
      {"0", 0, zero("0")},
      {"+0", 0, zero("+0")},
      {"+", 0, invalid("+")},
      {"-", 0, invalid("-")},
      {"++5", 0, invalid("++5")},
      {"71582788", 4294967280u, ""},
      {"71582789", 0, invalid("71582789")},
      {"307445734561825861", 0, invalid("307445734561825861")},  // x 60 overflows 64 bits
      {"99999999999999999999999", 0, invalid("99999999999999999999999")},
  };
  for (const auto& c : cases) expect_parse(c);
}

// Parts are summed at nanosecond precision before truncating: 1500ms gives 1, 0.5s plus 500ms
// gives 1, and 500ms alone truncates to zero, an error. A month is 2630016 seconds and a year
// 31557600, so 136y is 4291833600 and 137y overflows. Each number needs a unit, digits on both
// sides of a point, and no sign.
TEST(DurationParseLength, UnitGrammar) {
  const LengthCase cases[] = {
      {"90s", 90, ""},
      {"1.5h", 5400, ""},
      {"1h 30m", 5400, ""},
      {"1h30m", 5400, ""},
      {"1H30M", 5400, ""},
      {"1 h 30 m", 5400, ""},
      {"1h\u00A030m", 5400, ""},
      {"2 days", 172800, ""},
      {"1w", 604800, ""},
      {"2wks", 1209600, ""},
      {"1month", 2630016, ""},
      {"1 year", 31557600, ""},
      {"136y", 4291833600u, ""},
      {"137y", 0, invalid("137y")},
      {"4294967295s", 4294967295u, ""},
      {"4294967296s", 0, invalid("4294967296s")},
      {"4294967295999999999ns", 4294967295u, ""},
      {"4294967296000000000ns", 0, invalid("4294967296000000000ns")},
      {"1500ms", 1, ""},
      {"1999 millis", 1, ""},
      {"2000000us", 2, ""},
      {"1000000µs", 1, ""},
      {"1000000µS", 1, ""},
      {"1000000000 nsec", 1, ""},
      {"0.5s 500ms", 1, ""},
      {"0s", 0, zero("0s")},
      {"0m", 0, zero("0m")},
      {"500ms", 0, zero("500ms")},
      {"0.999999999s", 0, zero("0.999999999s")},
      {"1.0000000001s", 0, invalid("1.0000000001s")},  // not a whole nanosecond
      {"0.5ns", 0, invalid("0.5ns")},
      {"1.50000000000000000000000000h", 5400, ""},  // trailing zeros do not count
      {"0.0000000000000001d", 0, invalid("0.0000000000000001d")},
      {"never", 0, invalid("never")},
      {"1h30", 0, invalid("1h30")},
      {"1x", 0, invalid("1x")},
      {"h", 0, invalid("h")},
      {"1.h", 0, invalid("1.h")},
      {".5h", 0, invalid(".5h")},
      {"1h.", 0, invalid("1h.")},
      {"1,5h", 0, invalid("1,5h")},
      {"1h+30m", 0, invalid("1h+30m")},
      {"+1h", 0, invalid("+1h")},
      {"-1h", 0, invalid("-1h")},
      {"1 hour 1hours", 7200, ""},
      {"٣m", 0, invalid("٣m")},  // only ASCII digits count
      {"1Mo", 0, invalid("1Mo")},
  };
  for (const auto& c : cases) expect_parse(c);
}

// White space is any Unicode space but not a zero-width space, and text of only spaces counts as
// empty.
TEST(DurationParseLength, TrimsAndLowerCasesByUnicodeWhateverTheLocale) {
  const LengthCase cases[] = {
      {" 30 ", 1800, ""},
      {"\t\u3000 30\u2003\n", 1800, ""},
      {"  nope  ", 0, invalid("nope")},
      {"\u00A0-5\u2029", 0, invalid("-5")},
      {"", 0, "Duration is empty."},
      {" \t\u00A0\u200A ", 0, "Duration is empty."},
      {"Forever", kNoLimit, ""},
      {"INF", kNoLimit, ""},
      {"∞", kNoLimit, ""},
      {"infinite", kNoLimit, ""},
      {"Infinity", kNoLimit, ""},
      {"INDEFINITE", kNoLimit, ""},
      // The Kelvin sign lower-cases to k.
      {"2w\u212A", 1209600, ""},
      // Capital I with dot lower-cases to i and a combining dot, so it never
      // reads as a plain i.
      {"\u0130NF", 0, invalid("\u0130NF")},
      {"5M\u0130N", 0, invalid("5M\u0130N")},
      // Case folding would make these s; lower-casing leaves them alone.
      {"5\u017F", 0, invalid("5\u017F")},
      {"5\u03BCs", 0, invalid("5\u03BCs")},
      // A zero-width space is no white space.
      {"\u200B30", 0, invalid("\u200B30")},
      // Broken UTF-8 is shown as U+FFFD.
      {"5\xFFm", 0, invalid("5\uFFFDm")},
  };
  for (const auto& c : cases) expect_parse(c);
}

// ran drops seconds from an hour up and pads minutes, so 3725 is 1h 02m; Adaptive shows M:SS below
// an hour and H:MM:SS above, Long always has hours, and hours never fold into days.
TEST(DurationFormat, RanAndClockTexts) {
  struct Case {
    std::uint32_t seconds;
    const char* ran;
    const char* adaptive;
    const char* long_form;
  };
  const Case cases[] = {
      {0, "0s", "0:00", "0:00:00"},
      {5, "5s", "0:05", "0:00:05"},
      {59, "59s", "0:59", "0:00:59"},
      {60, "1m", "1:00", "0:01:00"},
      {65, "1m 5s", "1:05", "0:01:05"},
      {125, "2m 5s", "2:05", "0:02:05"},
      {600, "10m", "10:00", "0:10:00"},
      {3599, "59m 59s", "59:59", "0:59:59"},
      {3600, "1h 00m", "1:00:00", "1:00:00"},
      {3725, "1h 02m", "1:02:05", "1:02:05"},
      {5400, "1h 30m", "1:30:00", "1:30:00"},
      {90061, "25h 01m", "25:01:01", "25:01:01"},
      {4294967295u, "1193046h 28m", "1193046:28:15", "1193046:28:15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_ran(c.seconds), c.ran);
    EXPECT_EQ(clock_text(c.seconds, ClockForm::Adaptive), c.adaptive);
    EXPECT_EQ(clock_text(c.seconds, ClockForm::Long), c.long_form);
  }
}

// Trace for 4294967295: 136 years (4291833600) leave 3133695, then one month (2630016), five days
// (432000), 19h, 54m and 39s.
TEST(DurationFormat, LengthWords) {
  struct Case {
    std::uint64_t seconds;
    const char* words;
  };
  const Case cases[] = {
      {0, "0s"},           {60, "1m"},
      {90, "1m 30s"},      {3600, "1h"},
      {3661, "1h 1m 1s"},  {5400, "1h 30m"},
      {86400, "1day"},     {172800, "2days"},
      {2630016, "1month"}, {2 * 2630016 + 86400 + 1, "2months 1day 1s"},
      {31557600, "1year"}, {4294967295u, "136years 1month 5days 19h 54m 39s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_length_words(c.seconds), c.words) << c.seconds;
}

}  // namespace
}  // namespace wl::duration
