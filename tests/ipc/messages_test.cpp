/*
 * Pins the request envelope, the response and the page request to exact wire behavior. An envelope
 * line needs a token, a cmd and that variant's members, ignores extra members, and refuses bad
 * input with an exact text that includes a line and column. Written envelopes put the token first
 * and read back equal, and accepted lines re-encode to the same message. Responses write only the
 * members they hold. The page request is parsed with json::parse and then read by from_json_value,
 * with the same texts but no positions.
 */
#include "ipc/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "ipc/line.h"
#include "json/present.h"
#include "json/value.h"

namespace wl::ipc {
namespace {

// The reader's text for one request line, or "ok".
std::string envelope_error(std::string_view line) {
  // Reduces a parse to "ok" or the reader's error text.
  auto e = parse_line<Envelope>(line);
  return e ? "ok" : e.error().text;
}

// For lines expected to be valid. On failure it records a test failure and returns an empty
// Envelope, so the following comparison fails instead of the test stopping.
Envelope envelope(std::string_view line) {
  auto e = parse_line<Envelope>(line);
  if (!e) ADD_FAILURE() << line << ": " << e.error().text;
  return e ? *e : Envelope{};
}

// The cmd variants in the order the reader lists them in an unknown-variant error.
const std::string kVariants =
    "expected one of `status`, `on`, `off`, `toggle`, `extend`, `set`, `quit`, `hold`";

struct ErrorCase {
  std::string line;
  std::string error;
};

// Columns mark where the reader stopped. For example, the 16-byte {"cmd":"status"} is refused at
// column 16, once the object has closed without a token. In the duplicate token case with no
// colon, the duplicate name is reported at column 20, right after the second "token" key. It is
// found before the missing colon is noticed.
TEST(Envelope, ReaderTextsAndPositions) {
  const ErrorCase cases[] = {
      // Straight from the protocol's own examples.
      {"{\"cmd\":\"status\"}\n", "missing field `token` at line 1 column 16"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"hello\n", "expected value at line 1 column 1"},
      {"{\"token\":5,\"cmd\":\"status\"}\n",
       "invalid type: integer `5`, expected a string at line 1 column 10"},
      {"{\"token\":\"t\",\"cmd\":\"bogus\"}\n",
       "unknown variant `bogus`, " + kVariants + " at line 1 column 27"},
      {"\xff\n", "stream did not contain valid UTF-8"},
      {"{\"token\":\"t\",\"cmd\":\"\xc3\"}\n", "stream did not contain valid UTF-8"},
      // A missing token is found before anything of the request.
      {"{\"cmd\":\"bogus\",\"length\":5}\n", "missing field `token` at line 1 column 26"},
      {"{\"token\":\"t\"}", "missing field `cmd` at line 1 column 13"},
      {"{\"token\":\"t\",\"token\":\"u\",\"cmd\":\"off\"}",
       "duplicate field `token` at line 1 column 20"},
      {"{\"token\":\"t\",\"token\" 5}", "duplicate field `token` at line 1 column 20"},
      {"{\"token\":\"t\",\"cmd\":\"on\",\"cmd\":\"off\"}",
       "duplicate field `cmd` at line 1 column 36"},
      {"{\"token\":\"t\",\"cmd\":\"Status\"}",
       "unknown variant `Status`, " + kVariants + " at line 1 column 28"},
      {"{\"token\":\"t\",\"cmd\":1}",
       "invalid type: integer `1`, expected variant identifier at line 1 column 21"},
      {"{\"token\":\"t\",\"cmd\":null}",
       "invalid type: null, expected variant identifier at line 1 column 24"},
      {"{\"token\":[\"t\"],\"cmd\":\"off\"}",
       "invalid type: sequence, expected a string at line 1 column 9"},
      {"[\"t\",\"off\"]\n", "invalid type: sequence, expected struct Envelope at line 1 column 0"},
      {"\"off\"\n", "invalid type: string \"off\", expected struct Envelope at line 1 column 5"},
      {"true\n", "invalid type: boolean `true`, expected struct Envelope at line 1 column 4"},
      // Members of the variant.
      {"{\"token\":\"t\",\"cmd\":\"on\",\"length\":\"seconds\"}",
       "invalid type: unit variant, expected newtype variant at line 1 column 43"},
      {"{\"token\":\"t\",\"cmd\":\"on\",\"length\":\"weekly\"}",
       "unknown variant `weekly`, expected one of `default`, `forever`, `seconds` at line 1 "
       "column 42"},
      {"{\"token\":\"t\",\"cmd\":\"on\",\"length\":{\"seconds\":5,\"x\":1}}",
       "invalid value: map, expected map with a single key at line 1 column 53"},
      {"{\"token\":\"t\",\"cmd\":\"on\",\"length\":{}}",
       "invalid value: map, expected map with a single key at line 1 column 36"},
      {"{\"token\":\"t\",\"cmd\":\"on\",\"length\":{\"default\":1}}",
       "invalid type: integer `1`, expected unit at line 1 column 47"},
      {"{\"token\":\"t\",\"cmd\":\"on\",\"length\":{\"forever\":[]}}",
       "invalid type: sequence, expected unit at line 1 column 48"},
      {"{\"token\":\"t\",\"cmd\":\"on\",\"length\":{\"weekly\":null}}",
       "unknown variant `weekly`, expected one of `default`, `forever`, `seconds` at line 1 "
       "column 49"},
      {"{\"token\":\"t\",\"cmd\":\"on\",\"length\":5}",
       "invalid type: integer `5`, expected string or map at line 1 column 35"},
      {"{\"token\":\"t\",\"cmd\":\"on\"}", "missing field `length` at line 1 column 24"},
      {"{\"token\":\"t\",\"cmd\":\"on\",\"length\":\"default\",\"length\":\"forever\"}",
       "duplicate field `length` at line 1 column 62"},
      {"{\"token\":\"t\",\"cmd\":\"extend\",\"seconds\":-5}",
       "invalid value: integer `-5`, expected u32 at line 1 column 41"},
      {"{\"token\":\"t\",\"cmd\":\"extend\",\"seconds\":4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 49"},
      {"{\"token\":\"t\",\"cmd\":\"extend\",\"seconds\":1.5}",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 42"},
      {"{\"token\":\"t\",\"cmd\":\"set\",\"key\":\"display\"}",
       "missing field `value` at line 1 column 41"},
      {"{\"token\":\"t\",\"cmd\":\"set\",\"key\":5,\"value\":\"on\"}",
       "invalid type: integer `5`, expected a string at line 1 column 46"},
      {"{\"token\":\"t\",\"cmd\":\"hold\",\"name\":\"n\",\"cwd\":\"~\",\"pid\":-1}",
       "invalid value: integer `-1`, expected u32 at line 1 column 56"},
      {"{\"token\":\"t\",\"cmd\":\"hold\",\"name\":\"n\",\"pid\":1}",
       "missing field `cwd` at line 1 column 45"},
      {"{\"token\":\"t\",\"cmd\":\"hold\",\"pid\":1}", "missing field `name` at line 1 column 34"},
      // Syntax.
      {"{\"token\":\"t\",\"cmd\":\"off\"}{\"token\":\"t\",\"cmd\":\"off\"}\n",
       "trailing characters at line 1 column 26"},
      {"{\"cmd\":\"off\"} x\n", "missing field `token` at line 1 column 13"},
      {"{\"token\":5} x\n", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {"   \t\n", "EOF while parsing a value at line 2 column 0"},
      {"{\"token\":\"t\"", "EOF while parsing an object at line 1 column 12"},
      {"{\"token\":\"t\",\"cmd\":\"off\",\"x\":[1,]}", "trailing comma at line 1 column 33"},
      {"{\"token\":\"t\",\"cmd\":\"off\"}\r\r\n", "ok"},
  };
  // Each failure prints the line beside the mismatched text.
  for (const auto& c : cases) EXPECT_EQ(envelope_error(c.line), c.error) << c.line;
}

TEST(Envelope, NestingCountsTheMessageAsTheFirstLevel) {
  // Wraps levels empty arrays inside the "x" member of an otherwise valid envelope.
  auto nested = [](std::size_t levels) {
    return "{\"token\":\"t\",\"cmd\":\"off\",\"x\":" + std::string(levels, '[') +
           std::string(levels, ']') + "}\n";
  };
  // The 29-byte prefix up to "x": is followed by the brackets. 126 arrays plus the message object
  // make 127 levels and pass. With 127 arrays the 128th level is refused at the last opening
  // bracket, 29 + 127 = column 156.
  EXPECT_EQ(envelope_error(nested(126)), "ok");
  EXPECT_EQ(envelope_error(nested(127)), "recursion limit exceeded at line 1 column 156");
}

TEST(Envelope, MembersMayComeInAnyOrderAndExtrasAreIgnored) {
  const Envelope on{"t", Request{Request::On{Length::of_seconds(5400)}}};
  // Members may come in any order and with any whitespace.
  EXPECT_EQ(envelope(R"({"token":"t","cmd":"on","length":{"seconds":5400}})"), on);
  EXPECT_EQ(envelope(R"({"length":{"seconds":5400},"cmd":"on","token":"t"})"), on);
  EXPECT_EQ(envelope(R"( { "cmd" : "on" , "token" : "t" , "length" : { "seconds" : 5400 } } )"),
            on);
  // Members that belong to other variants, such as length on status or pid on on, are ignored like
  // any other extra.
  EXPECT_EQ(envelope(R"({"token":"t","cmd":"status","length":"forever","x":{"y":[null]}})"),
            (Envelope{"t", Request{Request::Status{}}}));
  EXPECT_EQ(envelope(R"({"token":"t","cmd":"on","length":"default","pid":"x"})"),
            (Envelope{"t", Request{Request::On{Length::stored_default()}}}));
  // Length accepts "default" as a string or as a single-key map with any unit-like value.
  EXPECT_EQ(envelope(R"({"token":"t","cmd":"on","length":{"default":null}})"),
            (Envelope{"t", Request{Request::On{Length::stored_default()}}}));
  EXPECT_EQ(envelope(R"({"token":"t","cmd":"on","length":{"forever":{}}})"),
            (Envelope{"t", Request{Request::On{Length::forever()}}}));
  // Zero seconds is a valid length.
  EXPECT_EQ(envelope(R"({"token":"t","cmd":"on","length":{"seconds":0}})"),
            (Envelope{"t", Request{Request::On{Length::of_seconds(0)}}}));
  // 4294967295 is the largest u32, and an empty token is accepted by the reader.
  EXPECT_EQ(envelope(R"({"token":"","cmd":"hold","pid":4294967295,"cwd":"~","name":"a\nb"})"),
            (Envelope{"", Request{Request::Hold{"a\nb", "~", 4294967295u}}}));
}

// The encoder writes the token first, then cmd, then the variant's members. default and forever
// are written as plain strings, and seconds as a single-key map.
TEST(Envelope, WrittenWithTheTokenFirstAndNothingOptional) {
  struct WriteCase {
    Request request;
    std::string line;
  };
  const WriteCase cases[] = {
      {{Request::Status{}}, R"({"token":"tk","cmd":"status"})"},
      {{Request::On{Length::stored_default()}}, R"({"token":"tk","cmd":"on","length":"default"})"},
      {{Request::On{Length::forever()}}, R"({"token":"tk","cmd":"on","length":"forever"})"},
      {{Request::On{Length::of_seconds(5400)}},
       R"({"token":"tk","cmd":"on","length":{"seconds":5400}})"},
      {{Request::Off{}}, R"({"token":"tk","cmd":"off"})"},
      {{Request::Toggle{}}, R"({"token":"tk","cmd":"toggle"})"},
      {{Request::Extend{900}}, R"({"token":"tk","cmd":"extend","seconds":900})"},
      {{Request::Set{"hotkey", "Ctrl+\"/\""}},
       R"({"token":"tk","cmd":"set","key":"hotkey","value":"Ctrl+\"/\""})"},
      {{Request::Quit{}}, R"({"token":"tk","cmd":"quit"})"},
      {{Request::Hold{"bun run dev\n", "~/src", 77}},
       R"({"token":"tk","cmd":"hold","name":"bun run dev\n","cwd":"~/src","pid":77})"},
  };
  for (const auto& c : cases) {
    Envelope e{"tk", c.request};
    EXPECT_EQ(json::encode(e), c.line);
    // Anything written reads back the same.
    EXPECT_EQ(envelope(c.line + "\n"), e);
  }
}

TEST(Envelope, AcceptedLinesWriteBackToTheSameMessage) {
  // Escaped characters, extra members, a foreign length on quit and the map form of forever must
  // all survive a decode, re-encode and decode.
  const char* accepted[] = {
      R"({"length":{"seconds":5400},"cmd":"on","token":"t"})",
      R"({"token":"t\u0000\ud83d\ude00","cmd":"set","value":"\u007f","key":"k\r\n","x":1})",
      R"({"token":"t","cmd":"hold","pid":0,"cwd":"/","name":"","extra":[]})",
      R"({"token":"t","cmd":"quit","length":"bogus"})",
      R"({"token":"t","cmd":"on","length":{"forever":null}})",
  };
  for (const char* line : accepted) {
    Envelope first = envelope(line);
    EXPECT_EQ(envelope(json::encode(first)), first) << line;
  }
}

TEST(Response, WritesOnlyThePresentMembers) {
  controller::Status status;
  // A present status is embedded as the exact text status_to_json produces.
  EXPECT_EQ(response_to_json(Response{true, status, std::nullopt}),
            R"({"ok":true,"status":)" + controller::status_to_json(status) + "}");
  EXPECT_EQ(response_to_json(Response{false, std::nullopt, "Not authorized."}),
            R"({"ok":false,"error":"Not authorized."})");
  // With neither status nor error present, only ok is written.
  EXPECT_EQ(response_to_json(Response{true, std::nullopt, std::nullopt}), R"({"ok":true})");
}

TEST(Response, ReaderRules) {
  auto read = [](std::string_view line) { return parse_line<Response>(line); };
  auto ok = read("{\"ok\":true}\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Response{true, std::nullopt, std::nullopt}));
  // A null status or error reads as absent, the same as a missing member.
  auto nulls = read(R"({"error":null,"extra":{"a":[]},"status":null,"ok":false})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, (Response{false, std::nullopt, std::nullopt}));

  const Response full{true, controller::Status{}, std::string("careful: \"x\"\n")};
  auto back = read(response_to_json(full) + "\n");
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, full);

  const ErrorCase cases[] = {
      {R"({"status":null})", "missing field `ok` at line 1 column 15"},
      {R"({"ok":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 11"},
      {R"({"ok":true,"ok":true})", "duplicate field `ok` at line 1 column 15"},
      {R"({"ok":false,"error":5})",
       "invalid type: integer `5`, expected a string at line 1 column 21"},
      {R"({"ok":true,"status":{"active":true}})", "missing field `session` at line 1 column 35"},
      {R"({"ok":true,"status":[]})",
       "invalid type: sequence, expected struct Status at line 1 column 20"},
      {"[true]", "invalid type: sequence, expected struct Response at line 1 column 0"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = read(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().text, c.error) << c.line;
  }
  // A line cut off mid-object is UnexpectedEof, and a wrong type is InvalidData.
  EXPECT_EQ(read(R"({"ok":true,"status":{)").error().kind, IoError::Kind::UnexpectedEof);
  EXPECT_EQ(read(R"({"ok":"yes"})").error().kind, IoError::Kind::InvalidData);
}

// A syntax error comes back from json::parse prefixed "unparsable: ". A value that parses is then
// read as a Request, giving "ok" or that reader's text.
std::string page_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "unparsable: " + v.error().text();
  auto r = from_json_value(*v, std::type_identity<Request>{});
  return r ? "ok" : r.error();
}

TEST(PageRequest, SameRulesWithoutPositions) {
  // The Request reader treats token as just another extra member, so even a non-string token is
  // accepted here.
  auto v = json::parse(R"({"cmd":"on","length":{"seconds":900},"token":5})");
  ASSERT_TRUE(v);
  auto r = from_json_value(*v, std::type_identity<Request>{});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Request{Request::On{Length::of_seconds(900)}});

  const ErrorCase cases[] = {
      {"null", "invalid type: null, expected internally tagged enum Request"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Request"},
      {"-3", "invalid type: integer `-3`, expected internally tagged enum Request"},
      {"\"on\"", "invalid type: string \"on\", expected internally tagged enum Request"},
      {"[\"on\"]", "invalid type: sequence, expected internally tagged enum Request"},
      {R"({"cmd":"nap"})", "unknown variant `nap`, " + kVariants},
      {R"({"cmd":"on"})", "missing field `length`"},
      {R"({"cmd":"on","length":"seconds"})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"cmd":"extend","seconds":900,"seconds":1})", "duplicate field `seconds`"},
      {R"({"cmd":"set","key":"hotkey","value":null})", "invalid type: null, expected a string"},
      {R"({"length":"default"})", "missing field `cmd`"},
      {R"({"cmd":"off","x":1})", "ok"},
  };
  // Each failure prints the input beside the mismatched text.
  for (const auto& c : cases) EXPECT_EQ(page_error(c.line), c.error) << c.line;
}

}  // namespace
}  // namespace wl::ipc
