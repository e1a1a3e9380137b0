#pragma once

// Reader: a pull reader over one JSON text that knows the byte offset of
// everything it reads, so that each error can say where it was noticed.
//
// The caller walks the text value by value: peek() tells what comes next,
// a read_* call consumes a scalar, begin_object()/next_key() and
// begin_array()/next_element() walk containers. Typed decoders (decode.h)
// sit on top. After any error the reader is spent: report the error, do not
// read on.
//
// Error positions: a syntax error is reported just after the byte that
// broke the syntax, or at the end of the text when the text ended early.
// Arrays and objects nest at most kMaxDepth deep.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "json/error.h"
#include "json/value.h"

namespace wl::json {

class Reader {
 public:
  enum class Kind { Null, False, True, Numeric, String, Array, Object };
  static constexpr std::size_t kMaxDepth = 127;

  // The text is borrowed and must outlive the reader. It need not be UTF-8;
  // strings are checked as they are read.
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space (and, inside an object, the ':' after a key) and tells
  // what the next value is, without consuming it.
  Result<Kind, Error> peek();

  // Each reads a value of its kind; a value of another kind is "invalid
  // type: {found}, expected unit / a boolean / a number / a string".
  Result<void, Error> read_null();
  Result<bool, Error> read_bool();
  Result<Number, Error> read_number();
  Result<std::string, Error> read_string();

  // Consumes '{' (another value: "invalid type: {found}, expected a map").
  // Then call next_key() until it gives nullopt (it consumed
  // '}'); after each key read or skip exactly one value.
  Result<void, Error> begin_object();
  Result<std::optional<std::string>, Error> next_key();

  // Consumes '[' (another value: "... expected a sequence"). Then call next_element() until it
  // gives false (it consumed
  // ']'); after each true read or skip exactly one value.
  Result<void, Error> begin_array();
  Result<bool, Error> next_element();

  // Reads the next value, whatever it is, checking its syntax.
  Result<void, Error> skip_value();
  Result<Value, Error> read_value();

  // The next value as an "invalid type" message names it. Scalars are
  // consumed (so the error lands just after them); an array or object is not
  // (its error lands just before it).
  Result<Unexpected, Error> read_unexpected();

  // Only white space may follow the value.
  Result<void, Error> finish();

  // Where the reader stands: the number of bytes consumed.
  std::size_t offset() const { return pos_; }
  // Just after the closing quote of the last key that next_key() returned.
  std::size_t key_end() const { return key_end_; }

  // A data error positioned at `offset` of this text.
  Error error_at(std::size_t offset, std::string message) const;

 private:
  enum class Frame : unsigned char { Array, Object };

  void skip_white();
  bool at_end() const { return pos_ >= text_.size(); }
  unsigned char byte() const { return static_cast<unsigned char>(text_[pos_]); }
  Error syntax(std::size_t offset, std::string_view message) const;
  Result<void, Error> take_colon();
  // peek(), but a value of another kind than `a` or `b` is "invalid type:
  // {found}, expected {what}".
  Result<Kind, Error> peek_for(Kind a, Kind b, std::string_view what);
  Result<void, Error> read_ident(std::string_view rest);
  Result<void, Error> push(Frame frame);
  Result<void, Error> read_escape(std::string& out);
  Result<char32_t, Error> read_hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t key_end_ = 0;
  bool colon_pending_ = false;
  bool first_ = false;  // no member or element yet in the innermost container
  std::vector<Frame> frames_;
};

}  // namespace wl::json
