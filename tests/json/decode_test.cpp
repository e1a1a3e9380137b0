/*
 * Checks the typed decoders layered on the JSON reader. The integer decoders check ranges and
 * refuse floats and other JSON types. decode_struct tracks repeated and missing members, and
 * decode_tagged reads an internally tagged enum's tag while keeping the other members. The *_from
 * functions work on already parsed values and give the same messages without a position. Decoding
 * errors that carry a position name its line and column; for a sequence or map found where a
 * scalar was expected, the column is the one before its opening bracket, for example 0 for "{}"
 * and 1 for " [1]".
 */
#include "json/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "json/present.h"

namespace wl::json {
namespace {

// "ok <value>" or the error text, from decoding the whole of `text`.
template <class F>
std::string decoded(std::string_view text, F&& decode) {
  // The decoder and finish share one Reader, so finish sees only what the decoder left unread; " 0
  // " still gives "ok 0" because trailing white space is accepted.
  Reader r(text);
  auto v = decode(r);
  if (!v) return v.error().text();
  // Runs only after a successful decode, so text after a valid value fails here rather than in the
  // decoder.
  if (auto end = r.finish(); !end) return end.error().text();
  return "ok " + std::to_string(*v);
}

// decode is type-erased, so cases for decoders of different widths fit in one table.
struct NumberCase {
  std::function<std::string(std::string_view)> decode;
  std::string text;
  std::string result;
};

TEST(Decode, IntegersAreRangeCheckedAndFloatsAreAnotherType) {
  auto u8 = [](std::string_view t) { return decoded(t, decode_u8); };
  auto u32 = [](std::string_view t) { return decoded(t, decode_u32); };
  auto u64 = [](std::string_view t) { return decoded(t, decode_u64); };
  auto i32 = [](std::string_view t) { return decoded(t, decode_i32); };
  // "1e2" and "-0" are floats even though their values are integral, so they fail as a type, not a
  // value; "nan" fails at column 2 because 'n' begins an identifier and 'a' ends it; a u64
  // overflow turns into a float, shown as 18446744073709552000.0.
  const NumberCase cases[] = {
      {u8, "255", "ok 255"},
      {u8, "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {u32, " 0 ", "ok 0"},
      {u32, "4294967295", "ok 4294967295"},
      {u32, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {u32, "-5", "invalid value: integer `-5`, expected u32 at line 1 column 2"},
      {u32, "1.5", "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
      {u32, "1e2", "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
      {u32, "-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {u32, "\"3600\"", "invalid type: string \"3600\", expected u32 at line 1 column 6"},
      {u32, "null", "invalid type: null, expected u32 at line 1 column 4"},
      {u32, " [1]", "invalid type: sequence, expected u32 at line 1 column 1"},
      {u32, "{}", "invalid type: map, expected u32 at line 1 column 0"},
      {u32, "nan", "expected ident at line 1 column 2"},
      {u32, "01", "invalid number at line 1 column 2"},
      {u64, "18446744073709551615", "ok 18446744073709551615"},
      {u64, "18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
      {i32, "-2147483648", "ok -2147483648"},
      {i32, "2147483647", "ok 2147483647"},
      {i32, "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {i32, "-2147483649",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {i32, "true", "invalid type: boolean `true`, expected i32 at line 1 column 4"},
  };
  // Streaming the text names the failing case in the report.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.text), c.result) << c.text;
}

// "a" and "b" are marked true and must appear; "c" is marked false and may be left out, as the
// missing-field cases show.
constexpr std::array<Field, 3> kFields = {{{"a", true}, {"b", true}, {"c", false}}};

// decode_struct calls the callback with an index into kFields for each known key in text order,
// and skips unknown keys itself. So `seen` holds the known names in the order they appear, and a
// u32 error from the callback is passed through with fail.
std::string read_abc(std::string_view text) {
  Reader r(text);
  std::string seen;
  auto done = decode_struct(r, "struct Abc", kFields, [&](std::size_t i) -> Result<void, Error> {
    seen += kFields[i].name;
    auto v = decode_u32(r);
    if (!v) return fail(std::move(v).error());
    return {};
  });
  if (!done) return done.error().text();
  return "ok " + seen;
}

TEST(Decode, StructsCheckRepeatedAndMissingMembers) {
  // The unknown "x" value is skipped in full, nested arrays and objects included, and "b" comes
  // before "a" in `seen` because that is the text order.
  EXPECT_EQ(read_abc(R"({"b":1,"x":[{"deep":[1,2]}],"a":2})"), "ok ba");
  EXPECT_EQ(read_abc(R"({"a":1,"b":2,"c":3})"), "ok abc");
  // Just after the repeated key's closing quote, before its value is read.
  EXPECT_EQ(read_abc(R"({"a":1,"a" x})"), "duplicate field `a` at line 1 column 10");
  // The first missing one in declaration order, just after the closing brace.
  EXPECT_EQ(read_abc(R"({"c":1} )"), "missing field `a` at line 1 column 7");
  EXPECT_EQ(read_abc(R"({"a":1})"), "missing field `b` at line 1 column 7");
  // An unknown member's value must still be valid JSON.
  EXPECT_EQ(read_abc(R"({"x":[1,}, "a":1,"b":2})"), "expected value at line 1 column 9");
  // The error from decode_u32 inside the callback keeps its own position, column 8, just after the
  // string's closing quote.
  EXPECT_EQ(read_abc(R"({"a":"1"})"),
            "invalid type: string \"1\", expected u32 at line 1 column 8");
  // A non-object is refused under the struct's name before any member is read.
  EXPECT_EQ(read_abc("[1,2]"), "invalid type: sequence, expected struct Abc at line 1 column 0");
  EXPECT_EQ(read_abc("\"abc\""),
            "invalid type: string \"abc\", expected struct Abc at line 1 column 5");
}

// The variant number is the position in this array: "on" is 0, "off" is 1.
constexpr std::array<std::string_view, 2> kNames = {"on", "off"};

// Reports the variant number and how many other members were kept in rest.
std::string read_tagged(std::string_view text) {
  Reader r(text);
  auto t = decode_tagged(r, "internally tagged enum Switch", "cmd", kNames);
  if (!t) return t.error().text();
  return "ok " + std::to_string(t->variant) + " " + std::to_string(t->rest.size());
}

TEST(Decode, TagsAreReadFromTheTextAndTheRestIsKept) {
  // The tag is found even after another member: "off" gives 1, and the two other members "x" and
  // "y" are kept.
  EXPECT_EQ(read_tagged(R"({"x":1,"cmd":"off","y":{}})"), "ok 1 2");
  // Names are compared case-sensitively, and the error sits just after the tag string's closing
  // quote.
  EXPECT_EQ(read_tagged(R"({"cmd":"On"})"),
            "unknown variant `On`, expected `on` or `off` at line 1 column 11");
  EXPECT_EQ(read_tagged(R"({"cmd":1})"),
            "invalid type: integer `1`, expected variant identifier at line 1 column 8");
  EXPECT_EQ(read_tagged(R"({"cmd":"on","cmd":"off"})"),
            "duplicate field `cmd` at line 1 column 17");
  EXPECT_EQ(read_tagged(R"({"x":1})"), "missing field `cmd` at line 1 column 7");
  EXPECT_EQ(read_tagged("null"),
            "invalid type: null, expected internally tagged enum Switch at line 1 column 4");
}

// present throws, and so fails the test, when the text does not parse to an object.
TEST(Decode, ParsedValuesGiveTheSameMessagesWithoutPosition) {
  auto members = [](std::string_view text) {
    auto v = parse(text);
    return wl::testing::present(v ? v->as_object() : nullptr);
  };
  EXPECT_EQ(tag_from(members(R"({"cmd":"of"})"), "cmd", kNames).error(),
            "unknown variant `of`, expected `on` or `off`");
  EXPECT_EQ(tag_from(members(R"({"cmd":null})"), "cmd", kNames).error(),
            "invalid type: null, expected variant identifier");
  EXPECT_EQ(tag_from(members("{}"), "cmd", kNames).error(), "missing field `cmd`");
  EXPECT_EQ(u32_from(parse("-1").value()).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(i32_from(parse("2.5").value()).error(),
            "invalid type: floating point `2.5`, expected i32");
  EXPECT_EQ(string_from(parse("[]").value()).error(), "invalid type: sequence, expected a string");

  // The callback decodes each field value as u32, so only the errors that fields_from itself
  // produces differ between these cases.
  auto fields = [&](std::string_view text) {
    Result<void, std::string> r =
        fields_from(members(text), "cmd", kFields,
                    [](std::size_t, const Value& v) -> Result<void, std::string> {
                      auto n = u32_from(v);
                      if (!n) return fail(std::move(n).error());
                      return {};
                    });
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(fields(R"({"cmd":"x","b":1,"a":2})"), "ok");
  EXPECT_EQ(fields(R"({"a":1,"a":2,"b":3})"), "duplicate field `a`");
  // The first "a" is decoded as soon as it is met, so its type error comes before the repeat could
  // be noticed.
  EXPECT_EQ(fields(R"({"a":true,"a":2})"), "invalid type: boolean `true`, expected u32");
  EXPECT_EQ(fields(R"({"c":1})"), "missing field `a`");
}

}  // namespace
}  // namespace wl::json
