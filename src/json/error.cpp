/*
 * Builds the error texts of the JSON reader and decoders. position_of turns a byte offset into a
 * line and column, and Error::text appends that place to a message. Unexpected::text describes a
 * found value, quoting strings through quoted and laying out doubles through float_text. The
 * invalid_type, invalid_value, missing_field, duplicate_field and unknown_variant helpers wrap
 * these descriptions in fixed sentences. None of them keeps state, so they can be called in any
 * order.
 */
#include "json/error.h"

#include <charconv>

#include "common/text.h"
#include "common/utf8.h"

namespace wl::json {

Position position_of(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

std::string Error::text() const {
  if (!position) return message;
  return format("{} at line {} column {}", message, position->line, position->column);
}

namespace {

std::string to_hex(unsigned value) {
  char buf[16];
  // to_chars in base 16 writes lowercase digits with no prefix, so 31 gives "1f"; the string ends
  // where to_chars stopped writing.
  auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
  return std::string(buf, r.ptr);
}

// The found text quoted for a message: quotation marks, reverse solidi and
// control characters escaped so that the message stays one readable line.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes below 0x80 are handled one at a time. Anything from 0x80 up is decoded as UTF-8, so
    // whole characters are copied and C1 controls can still be escaped by code point.
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\u{" + to_hex(c) + "}";
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(s, i);
    // A sequence that does not decode is shown as the replacement character's escape rather than
    // copied byte for byte.
    if (!d.valid) {
      out += "\\u{fffd}";
    } else if (d.code_point <= 0x9F) {  // C1 controls, U+0080..U+009F
      out += "\\u{" + to_hex(static_cast<unsigned>(d.code_point)) + "}";
    } else {
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  out += "\"";
  return out;
}

}  // namespace

std::string float_text(double value) {
  // The shortest digits that read back exactly come from the scientific
  // form ("-1.8446744073709552e+19"); lay them out without the exponent,
  // padding with zeros: -18446744073709552000.0.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  // The sign is moved out first, so the digit and exponent handling below works on the magnitude
  // alone.
  if (sci.starts_with('-')) {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // to_chars writes '+' before a non-negative exponent, but from_chars does not accept a leading
  // '+', so it is stripped; a '-' is parsed as part of the integer.
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const auto n = static_cast<int>(digits.size());
  // There are three layouts, chosen by where the point falls among the n digits. 1.5 is "1.5e+00",
  // with digits "15" and exponent 0, so the point goes after one digit. 0.001 is "1e-03", giving
  // "0.", two zeros, then "1". Zero is "0e+00" and takes the first branch as "0.0".
  if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    out += ".0";
  } else if (exponent >= 0) {
    const auto point = static_cast<std::size_t>(exponent + 1);
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string Unexpected::text() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return format("integer `{}`", unsigned_number);
    case Kind::Signed: return format("integer `{}`", signed_number);
    case Kind::Float: return format("floating point `{}`", float_text(float_number));
    case Kind::String: return "string " + quoted(string);
    case Kind::Sequence: return "sequence";
    case Kind::Map: return "map";
    case Kind::UnitVariant: return "unit variant";
  }
  // Reached only for a kind value outside the enumerators.
  return "null";
}

std::string invalid_type(const Unexpected& found, std::string_view expected) {
  return format("invalid type: {}, expected {}", found.text(), expected);
}

std::string invalid_value(const Unexpected& found, std::string_view expected) {
  return format("invalid value: {}, expected {}", found.text(), expected);
}

std::string missing_field(std::string_view name) {
  return format("missing field `{}`", name);
}

std::string duplicate_field(std::string_view name) {
  return format("duplicate field `{}`", name);
}

// With expected {"a", "b", "c"} and given "x", the result is: unknown variant `x`, expected one of
// `a`, `b`, `c`.
std::string unknown_variant(std::string_view given, std::span<const std::string_view> expected) {
  std::string out = format("unknown variant `{}`, ", given);
  switch (expected.size()) {
    case 0: return out + "there are no variants";
    case 1: return out + format("expected `{}`", expected[0]);
    case 2: return out + format("expected `{}` or `{}`", expected[0], expected[1]);
    default: break;
  }
  out += "expected one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) out += ", ";
    out += format("`{}`", expected[i]);
  }
  return out;
}

}  // namespace wl::json
