/*
 * Checks the JSON reader through parse and Reader. It covers the exact syntax messages with their
 * line and column, the nesting limit (which also holds in skip_value), and numbers that keep an
 * unsigned, signed or float kind. It also covers escape decoding, objects that keep member order
 * and repeated keys, and the descriptions that read_unexpected gives for type errors. Each value
 * must parse again, equal, after to_text writes it.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/present.h"
#include "json/value.h"
#include "json/writer.h"

namespace wl::json {
namespace {

using wl::testing::present;

// "(parsed)" makes a case that wrongly succeeds show up as a mismatch instead of reading an absent
// error.
std::string parse_error(std::string_view text) {
  auto v = parse(text);
  if (v) return "(parsed)";
  return v.error().text();
}

struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(Reader, SyntaxErrorsNameTheByteAfterWhichTheyWereNoticed) {
  // "nul" is cut off at the end and so reports EOF rather than a bad identifier. A trailing comma
  // is reported at the closing bracket, as in "[1,]" at column 4, and out-of-range numbers are
  // reported after their last digit.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {" \t \r\n  ", "EOF while parsing a value at line 2 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"{\"a\":1}\nx", "trailing characters at line 2 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru ", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[fals e]", "expected ident at line 1 column 6"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"}", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"[-01]", "invalid number at line 1 column 4"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e99999999999999999999]", "number out of range at line 1 column 26"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"{\"a\":\"x\ny\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at "
       "line 2 column 0"},
      {std::string("\"a\0\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1 , }", "trailing comma at line 1 column 10"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  // The text is streamed so that a failing case names its input.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// 127 nested arrays parse, and the 128th opening bracket fails at column 128.
TEST(Reader, NestsAtMost127Deep) {
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  // Each "{\"a\":" is 5 bytes, so the 128th '{' is byte 127*5+1 = 636.
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
  // The limit holds in values that a reader skips, too.
  const std::string skipped = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  Reader r(skipped);
  ASSERT_TRUE(r.begin_object());
  ASSERT_TRUE(r.next_key());
  EXPECT_EQ(r.skip_value().error().text(), "recursion limit exceeded at line 1 column 132");
}

// Non-negative integers that fit become uint64_t, negative ones int64_t, and everything else
// double.
TEST(Reader, NumbersKeepTheirKind) {
  auto number = [](std::string_view text) {
    auto v = parse(text);
    return present(v ? v->as_number() : nullptr);
  };
  EXPECT_EQ(number("0"), Number(std::uint64_t{0}));
  EXPECT_EQ(number("18446744073709551615"), Number(std::uint64_t{18446744073709551615u}));
  EXPECT_EQ(number("-5"), Number(std::int64_t{-5}));
  EXPECT_EQ(number("-9223372036854775808"), Number(INT64_MIN));
  // Beyond 64 bits, or negative zero: a float.
  EXPECT_EQ(number("18446744073709551616"), Number(18446744073709551616.0));
  EXPECT_EQ(number("-9223372036854775809"), Number(-9223372036854775809.0));
  // Negative zero compares equal to 0.0, so the sign bit is checked directly rather than through
  // EXPECT_EQ.
  Number minus_zero = number("-0");
  ASSERT_TRUE(std::holds_alternative<double>(minus_zero));
  EXPECT_TRUE(std::signbit(std::get<double>(minus_zero)));
  EXPECT_EQ(number("1.5"), Number(1.5));
  EXPECT_EQ(number("1E2"), Number(100.0));
  EXPECT_EQ(number("25e-1"), Number(2.5));
  // Too small to represent: zero, not an error.
  EXPECT_EQ(number("1e-400"), Number(0.0));
  EXPECT_EQ(number("0e999999999999"), Number(0.0));
}

TEST(Reader, StringsDecodeEveryEscape) {
  // The surrogate pair becomes a single 4-byte UTF-8 sequence, and raw non-ASCII text passes
  // through unchanged.
  auto s = parse(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00 raw é")");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(present(s->as_string()),
            "\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 raw \xc3\xa9");
}

// Members are kept in text order with repeats, and find returns the first match: "b" gives 1, not
// the later {}.
TEST(Reader, ObjectsKeepOrderAndRepeatedKeys) {
  auto v = parse(" { \"b\" : 1 , \"a\" : [ true , null ] , \"b\" : { } } ");
  ASSERT_TRUE(v) << v.error().text();
  const Value::Object& members = present(v->as_object());
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(present(v->find("b")), Value(Number(std::uint64_t{1})));
  EXPECT_EQ(v->find("c"), nullptr);
}

struct DescribeCase {
  std::string text;
  std::string found;
};

TEST(Reader, DescribesWhatItFound) {
  const DescribeCase cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"-0", "floating point `-0.0`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"0.1", "floating point `0.1`"},
      {R"("a\"b\\c\n\t\r\u0000\u0001\u007f\u0085é/")",
       R"(string "a\"b\\c\n\t\r\0\u{1}\u{7f}\u{85}é/")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    auto found = r.read_unexpected();
    ASSERT_TRUE(found) << c.text;
    EXPECT_EQ(found->text(), c.found) << c.text;
  }
}

// The texts cover extremes of each number kind, a repeated key, a NUL key and a surrogate pair,
// all of which must survive to_text and parse unchanged.
TEST(Reader, ValuesReadBackEqualAfterWriting) {
  const char* texts[] = {
      "null",
      "[true,false,0,-1,1.5,-0.25,1e300,18446744073709551615,-9223372036854775808]",
      R"({"a":{"b":[[],{},""]},"a":"dup","\u0000":"\u001f\u007f/é\ud83d\ude00"})",
      R"("line\nfeed and \"quotes\"")",
  };
  for (const char* text : texts) {
    auto first = parse(text);
    ASSERT_TRUE(first) << text;
    std::string written = to_text(*first);
    auto second = parse(written);
    ASSERT_TRUE(second) << written;
    EXPECT_EQ(*first, *second) << written;
  }
}

}  // namespace
}  // namespace wl::json
