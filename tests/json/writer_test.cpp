/*
 * Checks the JSON writer: how append_string escapes and repairs bytes, that every escaped string
 * reads back unchanged, and the compact and indented layouts of Writer and to_text.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/present.h"
#include "json/value.h"

namespace wl::json {
namespace {

// append_string adds the quoted, escaped form of s to the end of out.
std::string as_json_string(std::string_view s) {
  std::string out;
  append_string(out, s);
  return out;
}

struct EscapeCase {
  std::string raw;
  std::string written;
};

TEST(Writer, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const EscapeCase cases[] = {
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"/a/b/", R"("/a/b/")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\x85", "\"\xc2\x85\""},
      // Not UTF-8: each broken sequence becomes one U+FFFD.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(as_json_string(c.raw), c.written) << c.raw;
}

// Every ASCII byte from 1 to 0x7f, two multi-byte characters and a trailing NUL must read back
// byte for byte, and no raw newline may appear in the output.
TEST(Writer, EscapedStringsReadBackUnchanged) {
  std::string all;
  for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  all += "\xc3\xa9\xf4\x8f\xbf\xbf";
  all.push_back('\0');
  std::string written = as_json_string(all);
  EXPECT_EQ(written.find('\n'), std::string::npos);
  auto back = parse(written);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(wl::testing::present(back->as_string()), all);
}

// Infinity has no JSON form and is written as null, and the float 2.0 keeps its ".0" so it reads
// back as a float.
TEST(Writer, CompactHasNoWhiteSpace) {
  Writer w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.unsigned_number(std::numeric_limits<std::uint64_t>::max());
  w.signed_number(-2147483648);
  w.float_number(1.5);
  w.float_number(2.0);
  w.float_number(std::numeric_limits<double>::infinity());
  w.null();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("b");
  w.boolean(false);
  w.end_object();
  EXPECT_EQ(w.take(),
            R"({"a":[18446744073709551615,-2147483648,1.5,2.0,null,null,{},[]],"b":false})");
}

// Each level indents by two spaces, keys are followed by ": ", and empty containers stay as "{}"
// and "[]" on one line.
TEST(Writer, IndentedPutsEachMemberOnItsOwnLine) {
  auto v = parse(R"({"a":1,"b":[true,{"c":null}],"d":{},"e":[]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_text(*v, Writer::Layout::Indented),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    true,\n"
            "    {\n"
            "      \"c\": null\n"
            "    }\n"
            "  ],\n"
            "  \"d\": {},\n"
            "  \"e\": []\n"
            "}");
}

}  // namespace
}  // namespace wl::json
