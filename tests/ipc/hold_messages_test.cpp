/*
 * Pins down the JSON lines for a hold's release event and its done report. It checks the exact
 * text json::encode writes, that each value parsed back with parse_line equals what was written,
 * and the exact error text for refused lines. Errors about the line's own object carry a line and
 * column; errors inside the outcome carry none.
 */
#include "ipc/hold_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "ipc/line.h"

namespace wl::ipc {
namespace {

// Reduces a parse result to "ok" or its error text, so each expectation compares a single string.
template <class T>
std::string error_of(std::string_view line) {
  auto r = parse_line<T>(line);
  return r ? "ok" : r.error().text;
}

// Builds a done report for a process that exited with the given code.
HoldReport done(Outcome::Exited e) {
  return HoldReport{Outcome{e}};
}

TEST(HoldMessages, LinesAreExact) {
  EXPECT_EQ(json::encode(HoldEvent::Release), R"({"event":"release"})");
  // The encoded release event is 19 bytes, so with its line feed the whole message is 20 bytes.
  EXPECT_EQ(json::encode(HoldEvent::Release).size() + 1, 20u);
  EXPECT_EQ(json::encode(done({0})), R"({"cmd":"done","outcome":{"kind":"exited","code":0}})");
  EXPECT_EQ(json::encode(done({-1})), R"({"cmd":"done","outcome":{"kind":"exited","code":-1}})");
  EXPECT_EQ(json::encode(HoldReport{Outcome{Outcome::Interrupted{}}}),
            R"({"cmd":"done","outcome":{"kind":"interrupted"}})");
  EXPECT_EQ(json::encode(HoldReport{Outcome{Outcome::Signaled{"SIGTERM"}}}),
            R"({"cmd":"done","outcome":{"kind":"signaled","name":"SIGTERM"}})");
}

TEST(HoldMessages, EveryReportReadsBackEqual) {
  // The two int32 extremes check that codes keep their full range. The signal name holding quotes
  // and a line feed checks that escaping survives a round trip.
  const HoldReport reports[] = {
      done({0}),
      done({-1}),
      done({2147483647}),
      done({-2147483647 - 1}),
      HoldReport{Outcome{Outcome::Interrupted{}}},
      HoldReport{Outcome{Outcome::Signaled{"SIG\"KILL\"\n"}}},
  };
  for (const HoldReport& report : reports) {
    // Each line is read with its trailing line feed, just as it arrives on a stream.
    auto back = parse_line<HoldReport>(json::encode(report) + "\n");
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, report);
  }
  auto release = parse_line<HoldEvent>(json::encode(HoldEvent::Release) + "\n");
  ASSERT_TRUE(release);
  EXPECT_EQ(*release, HoldEvent::Release);
}

TEST(HoldMessages, ReleaseReaderRules) {
  // Unknown members are ignored, including a nested one that happens to be named event.
  EXPECT_EQ(error_of<HoldEvent>(R"({"event":"release","extra":1})"), "ok");
  EXPECT_EQ(error_of<HoldEvent>(R"({"extra":{"event":1},"event":"release"})"), "ok");
  // Variant names are case-sensitive, so "Release" is an unknown variant.
  EXPECT_EQ(error_of<HoldEvent>(R"({"event":"Release"})"),
            "unknown variant `Release`, expected `release` at line 1 column 18");
  EXPECT_EQ(error_of<HoldEvent>(R"({"event":true})"),
            "invalid type: boolean `true`, expected variant identifier at line 1 column 13");
  // A repeated member is refused even when both values agree.
  EXPECT_EQ(error_of<HoldEvent>(R"({"event":"release","event":"release"})"),
            "duplicate field `event` at line 1 column 26");
  EXPECT_EQ(error_of<HoldEvent>(R"({"ok":true})"), "missing field `event` at line 1 column 11");
  EXPECT_EQ(error_of<HoldEvent>("\"release\"\n"),
            "invalid type: string \"release\", expected internally tagged enum HoldEvent at line 1 "
            "column 9");
  // A top-level array is refused at column 0, before any of its contents are read.
  EXPECT_EQ(error_of<HoldEvent>("[\"release\"]"),
            "invalid type: sequence, expected internally tagged enum HoldEvent at line 1 column 0");
}

TEST(HoldMessages, ReportReaderRules) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {R"({"cmd":"done","outcome":{"kind":"interrupted","code":3}})", "ok"},
      {R"({"outcome":{"code":-1,"kind":"exited","name":5},"x":0,"cmd":"done"})", "ok"},
      // The line's own object: with a position.
      {R"({"cmd":"Done","outcome":{"kind":"interrupted"}})",
       "unknown variant `Done`, expected `done` at line 1 column 13"},
      {R"({"outcome":{"kind":"interrupted"}})", "missing field `cmd` at line 1 column 34"},
      {R"({"cmd":"done","cmd":"done"})", "duplicate field `cmd` at line 1 column 19"},
      {"5",
       "invalid type: integer `5`, expected internally tagged enum HoldReport at line 1 "
       "column 1"},
      // The report's members: without one.
      {R"({"cmd":"done"})", "missing field `outcome`"},
      {R"({"cmd":"done","outcome":{"kind":"interrupted"},"outcome":{"kind":"interrupted"}})",
       "duplicate field `outcome`"},
      {R"({"cmd":"done","outcome":{"kind":"exited","code":2147483648}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"cmd":"done","outcome":{"kind":"exited","code":-2147483649}})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"cmd":"done","outcome":{"kind":"exited","code":"0"}})",
       "invalid type: string \"0\", expected i32"},
      {R"({"cmd":"done","outcome":{"kind":"exited"}})", "missing field `code`"},
      {R"({"cmd":"done","outcome":{"kind":"signaled"}})", "missing field `name`"},
      {R"({"cmd":"done","outcome":{"kind":"crashed"}})",
       "unknown variant `crashed`, expected one of `exited`, `interrupted`, `signaled`"},
      {R"({"cmd":"done","outcome":{"code":0}})", "missing field `kind`"},
      {R"({"cmd":"done","outcome":5})",
       "invalid type: integer `5`, expected internally tagged "
       "enum Outcome"},
      // Syntax errors anywhere in the line keep their position.
      {R"({"cmd":"done","outcome":{"kind":"exited","code":1)",
       "EOF while parsing an object at "
       "line 1 column 49"},
  };
  // Each failure prints the offending line beside the mismatched text.
  for (const auto& c : cases) EXPECT_EQ(error_of<HoldReport>(c.line), c.error) << c.line;
}

}  // namespace
}  // namespace wl::ipc
