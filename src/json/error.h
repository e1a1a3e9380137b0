#pragma once

// Errors of the JSON reader and the typed decoders: the message, and for
// errors noticed while reading text, the place where the reader noticed it.
// The message texts are part of the control channel's contract (they travel
// back to the peer inside "Bad request: {}"), so they are fixed here once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wl::json {

// A point just after some byte of the text: line 1 + the line feeds before
// it; column = bytes from the start of its line up to it.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

Position position_of(std::string_view text, std::size_t offset);

struct Error {
  // What went wrong: syntax and data errors are bad input; Eof means the text
  // ended inside a value (a peer that hung up half-way).
  enum class Category { Syntax, Data, Eof };

  Category category = Category::Data;
  std::string message;
  std::optional<Position> position;

  // "message", or "message at line L column C".
  std::string text() const;
};

// A value that a decoder did not expect, as the messages describe it:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map", "unit variant".
struct Unexpected {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Sequence, Map, UnitVariant };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_number = 0;
  std::int64_t signed_number = 0;
  double float_number = 0;
  std::string string;

  std::string text() const;
};

// The shortest decimal text that reads back as the same double, in plain
// (not scientific) notation, always with a fraction part: 1.5, 2.0, -0.0.
std::string float_text(double value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const Unexpected& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(const Unexpected& found, std::string_view expected);
// "missing field `{}`"
std::string missing_field(std::string_view name);
// "duplicate field `{}`"
std::string duplicate_field(std::string_view name);
// "unknown variant `{}`, expected `a`" / "... `a` or `b`" / "... one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view given, std::span<const std::string_view> expected);

}  // namespace wl::json
