/*
 * Implements a pull reader over one JSON text. Callers peek at the kind of the next value, then
 * read a scalar, or open an object or array and step through it with next_key or next_element,
 * which consume separators and closing brackets. The shared state is pos_ (the byte offset),
 * frames_ (the stack of open containers, bounded by kMaxDepth), first_ (nothing has been read yet
 * in the innermost container) and colon_pending_ (set after a key so that the next peek crosses
 * the ':'). read_value builds a whole Value, skip_value discards one, and finish checks that only
 * whitespace is left. Every error carries a line and column from position_of.
 */
#include "json/reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "common/utf8.h"

namespace wl::json {

namespace {

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// A result of -1 marks a byte that is not a hex digit; read_hex4 turns it into "invalid escape".
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a decimal number whose conversion was out of range is too large
// (rather than too small, which reads as zero). `digits` are the integer
// and fraction digits without the point, `int_digits` how many of them are
// before it, `exponent` the text after 'e' or 'E'.
bool overflows(std::string_view digits, std::size_t int_digits, std::string_view exponent) {
  // If every digit is zero, the number cannot overflow at any exponent.
  std::size_t lead = digits.find_first_not_of('0');
  if (lead == std::string_view::npos) return false;
  // Clamp the exponent: anything beyond a billion decides the matter alone.
  std::int64_t exp = 0;
  bool negative = false;
  std::size_t i = 0;
  if (i < exponent.size() && (exponent[i] == '+' || exponent[i] == '-')) {
    negative = exponent[i] == '-';
    ++i;
  }
  for (; i < exponent.size(); ++i) {
    exp = exp * 10 + (exponent[i] - '0');
    // The cap also keeps exp from overflowing its 64-bit accumulator when the exponent text is
    // very long.
    if (exp > 1'000'000'000) exp = 1'000'000'000;
  }
  if (negative) exp = -exp;
  // Decimal exponent of the leading digit.
  std::int64_t magnitude =
      static_cast<std::int64_t>(int_digits) - static_cast<std::int64_t>(lead) - 1 + exp;
  // "1e400" gives a magnitude of 400, so it overflows. "1e-400" gives -400, so it is an underflow
  // that reads as zero. Any out-of-range value whose leading digit sits at 10^0 or above must be
  // too large.
  return magnitude >= 0;
}

}  // namespace

// Callers mostly pass pos_ + 1, the point just after the offending byte, so the column counts that
// byte. EOF errors pass pos_, which is then the end of the text.
Error Reader::syntax(std::size_t offset, std::string_view message) const {
  Error e;
  // The category is chosen from the message text: every message starting with "EOF" is filed as
  // Eof, which separates a text cut off mid-value from malformed input.
  e.category = message.starts_with("EOF") ? Error::Category::Eof : Error::Category::Syntax;
  e.message = std::string(message);
  e.position = position_of(text_, offset);
  return e;
}

Error Reader::error_at(std::size_t offset, std::string message) const {
  Error e;
  e.category = Error::Category::Data;
  e.message = std::move(message);
  e.position = position_of(text_, offset);
  return e;
}

void Reader::skip_white() {
  while (!at_end()) {
    unsigned char c = byte();
    // Only these four bytes count as JSON whitespace.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    ++pos_;
  }
}

// A key leaves colon_pending_ set, and the colon is consumed here lazily. Because peek calls this
// first, every read that starts with peek crosses the colon before its value.
Result<void, Error> Reader::take_colon() {
  if (!colon_pending_) return {};
  skip_white();
  if (at_end()) return fail(syntax(pos_, "EOF while parsing an object"));
  if (byte() != ':') return fail(syntax(pos_ + 1, "expected `:`"));
  ++pos_;
  colon_pending_ = false;
  return {};
}

// Classifies the next value by its first byte without consuming it; each read method advances pos_
// itself afterwards.
Result<Reader::Kind, Error> Reader::peek() {
  if (auto c = take_colon(); !c) return fail(std::move(c).error());
  skip_white();
  if (at_end()) return fail(syntax(pos_, "EOF while parsing a value"));
  unsigned char c = byte();
  switch (c) {
    case 'n': return Kind::Null;
    case 't': return Kind::True;
    case 'f': return Kind::False;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: break;
  }
  // Only '-' or a digit can start a number, so a leading '+' or '.' falls through to "expected
  // value".
  if (c == '-' || is_digit(c)) return Kind::Numeric;
  return fail(syntax(pos_ + 1, "expected value"));
}

// On a mismatch the wrong value is consumed so it can be described, and the error is placed after
// it. Expecting a boolean and finding 5 gives "invalid type: integer `5`, expected a boolean".
// Errors from peek, or from reading the wrong value, pass through unchanged.
Result<Reader::Kind, Error> Reader::peek_for(Kind a, Kind b, std::string_view what) {
  auto k = peek();
  if (!k || *k == a || *k == b) return k;
  auto found = read_unexpected();
  if (!found) return fail(std::move(found).error());
  return fail(error_at(pos_, invalid_type(*found, what)));
}

// Each byte is consumed before it is compared, so in "nulx" the error points just after the 'x'.
Result<void, Error> Reader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return fail(syntax(pos_, "EOF while parsing a value"));
    char got = text_[pos_++];
    if (got != expected) return fail(syntax(pos_, "expected ident"));
  }
  return {};
}

Result<void, Error> Reader::read_null() {
  auto k = peek_for(Kind::Null, Kind::Null, "unit");
  if (!k) return fail(std::move(k).error());
  // Steps over the 'n' that peek_for has already checked.
  ++pos_;
  return read_ident("ull");
}

Result<bool, Error> Reader::read_bool() {
  auto k = peek_for(Kind::False, Kind::True, "a boolean");
  if (!k) return fail(std::move(k).error());
  ++pos_;
  auto r = read_ident(*k == Kind::True ? "rue" : "alse");
  if (!r) return fail(std::move(r).error());
  return *k == Kind::True;
}

Result<Number, Error> Reader::read_number() {
  auto k = peek_for(Kind::Numeric, Kind::Numeric, "a number");
  if (!k) return fail(std::move(k).error());

  const std::size_t start = pos_;
  const bool negative = byte() == '-';
  if (negative) ++pos_;
  if (at_end()) return fail(syntax(pos_, "EOF while parsing a value"));
  const std::size_t int_start = pos_;
  auto c = static_cast<unsigned char>(text_[pos_++]);
  // A leading zero must stand alone: in "01" the error points just after the '1'.
  if (c == '0') {
    if (!at_end() && is_digit(byte())) return fail(syntax(pos_ + 1, "invalid number"));
  } else if (c >= '1' && c <= '9') {
    while (!at_end() && is_digit(byte())) ++pos_;
  } else {
    // Reached for a '-' that is not followed by a digit, as in "-x"; pos_ is already past the bad
    // byte.
    return fail(syntax(pos_, "invalid number"));
  }
  const std::size_t int_end = pos_;

  std::size_t frac_start = pos_, frac_end = pos_;
  bool is_float = false;
  if (!at_end() && byte() == '.') {
    ++pos_;
    frac_start = pos_;
    if (at_end()) return fail(syntax(pos_, "EOF while parsing a value"));
    if (!is_digit(byte())) return fail(syntax(pos_ + 1, "invalid number"));
    while (!at_end() && is_digit(byte())) ++pos_;
    frac_end = pos_;
    is_float = true;
  }
  std::size_t exp_start = pos_;
  if (!at_end() && (byte() == 'e' || byte() == 'E')) {
    ++pos_;
    exp_start = pos_;
    if (!at_end() && (byte() == '+' || byte() == '-')) ++pos_;
    if (at_end()) return fail(syntax(pos_, "EOF while parsing a value"));
    if (!is_digit(byte())) return fail(syntax(pos_ + 1, "invalid number"));
    while (!at_end() && is_digit(byte())) ++pos_;
    is_float = true;
  }
  const std::size_t end = pos_;

  // A number with no fraction or exponent is tried as a uint64 first. from_chars fails above
  // 18446744073709551615, and such numbers fall through to the double path.
  if (!is_float) {
    std::uint64_t u = 0;
    auto r = std::from_chars(text_.data() + int_start, text_.data() + int_end, u);
    if (r.ec == std::errc()) {
      if (!negative) return Number(u);
      constexpr auto kMinMagnitude = std::uint64_t{1} << 63;
      // A magnitude of 2^63 fits only as the negative int64 minimum, so it is returned directly
      // instead of being negated.
      if (u == kMinMagnitude) return Number(std::numeric_limits<std::int64_t>::min());
      // -0 is not an integer zero: it reads as the float -0.0, like any
      // negative integer beyond 64 bits reads as a float.
      if (u != 0 && u < kMinMagnitude) return Number(-static_cast<std::int64_t>(u));
    }
  }

  double d = 0;
  // The parse starts at start, so the minus sign is included in the text given to from_chars.
  auto r = std::from_chars(text_.data() + start, text_.data() + end, d);
  // An out-of-range result splits two ways: overflow is an error placed at the end of the number,
  // while underflow becomes a zero with the number's sign, so "-1e-400" reads as -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    std::string digits(text_.substr(int_start, int_end - int_start));
    digits.append(text_.substr(frac_start, frac_end - frac_start));
    std::string_view exponent =
        exp_start < end ? text_.substr(exp_start, end - exp_start) : std::string_view();
    if (overflows(digits, int_end - int_start, exponent)) {
      return fail(syntax(end, "number out of range"));
    }
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return fail(syntax(end, "invalid number"));
  }
  return Number(d);
}

Result<char32_t, Error> Reader::read_hex4() {
  // When fewer than four bytes remain, the reader jumps to the end so that the EOF error reports
  // the end of the text.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail(syntax(pos_, "EOF while parsing a string"));
  }
  char32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(byte());
    ++pos_;
    // pos_ has already moved past the bad byte, so the error points just after it.
    if (h < 0) return fail(syntax(pos_, "invalid escape"));
    v = (v << 4) | static_cast<char32_t>(h);
  }
  return v;
}

Result<void, Error> Reader::read_escape(std::string& out) {
  if (at_end()) return fail(syntax(pos_, "EOF while parsing a string"));
  char c = text_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return fail(syntax(pos_, "invalid escape"));
  }
  auto first = read_hex4();
  if (!first) return fail(std::move(first).error());
  char32_t cp = *first;
  // A trailing surrogate on its own gets the same text as a leading one
  // without its partner.
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return fail(syntax(pos_, "lone leading surrogate in hex escape"));
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return fail(syntax(pos_, "EOF while parsing a string"));
      if (text_[pos_++] != expected) {
        return fail(syntax(pos_, "unexpected end of hex escape"));
      }
    }
    auto second = read_hex4();
    if (!second) return fail(std::move(second).error());
    if (*second < 0xDC00 || *second > 0xDFFF) {
      return fail(syntax(pos_, "lone leading surrogate in hex escape"));
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
  }
  utf8::append(out, cp);
  return {};
}

Result<std::string, Error> Reader::read_string() {
  auto k = peek_for(Kind::String, Kind::String, "a string");
  if (!k) return fail(std::move(k).error());
  ++pos_;
  std::string out;
  // Unescaped bytes are copied in runs; each escape, and the closing quote, first flushes the run
  // before it.
  std::size_t run = pos_;  // start of the bytes not yet copied
  while (true) {
    if (at_end()) return fail(syntax(pos_, "EOF while parsing a string"));
    unsigned char c = byte();
    if (c == '"') {
      out.append(text_.substr(run, pos_ - run));
      ++pos_;
      // Validity is checked once on the finished string, including the bytes produced by escapes,
      // and the error is placed after the closing quote. Raw bytes from 0x7F up are not checked in
      // the byte loop.
      if (!utf8::is_valid(out)) return fail(syntax(pos_, "invalid unicode code point"));
      return out;
    }
    if (c == '\\') {
      out.append(text_.substr(run, pos_ - run));
      ++pos_;
      if (auto e = read_escape(out); !e) return fail(std::move(e).error());
      run = pos_;
      continue;
    }
    // Raw bytes below 0x20 are rejected inside a string, so such characters can only appear
    // through escapes.
    if (c < 0x20) {
      return fail(
          syntax(pos_ + 1, "control character (\\u0000-\\u001F) found while parsing a string"));
    }
    ++pos_;
  }
}

Result<void, Error> Reader::push(Frame frame) {
  // The depth limit is checked before the bracket is consumed. It bounds both the recursion of
  // read_value and the frames that skip_value stacks.
  if (frames_.size() >= kMaxDepth) return fail(syntax(pos_ + 1, "recursion limit exceeded"));
  ++pos_;
  frames_.push_back(frame);
  // first_ is a single flag that describes only the innermost container. Closing a container sets
  // it to false, which is correct for the outer container because the closed one was its element.
  first_ = true;
  return {};
}

Result<void, Error> Reader::begin_object() {
  auto k = peek_for(Kind::Object, Kind::Object, "a map");
  if (!k) return fail(std::move(k).error());
  return push(Frame::Object);
}

Result<void, Error> Reader::begin_array() {
  auto k = peek_for(Kind::Array, Kind::Array, "a sequence");
  if (!k) return fail(std::move(k).error());
  return push(Frame::Array);
}

// Called right after begin_object or after a member's value. It consumes the separator, then reads
// either the closing brace, which pops the frame and yields no key, or the next key. In {"a":1,}
// the comma is taken and the '}' after it is reported as a trailing comma.
Result<std::optional<std::string>, Error> Reader::next_key() {
  skip_white();
  if (at_end()) return fail(syntax(pos_, "EOF while parsing an object"));
  unsigned char c = byte();
  if (c == '}') {
    ++pos_;
    frames_.pop_back();
    first_ = false;
    return std::optional<std::string>();
  }
  if (!first_) {
    if (c != ',') return fail(syntax(pos_ + 1, "expected `,` or `}`"));
    ++pos_;
    skip_white();
    if (at_end()) return fail(syntax(pos_, "EOF while parsing a value"));
    c = byte();
    if (c == '}') return fail(syntax(pos_ + 1, "trailing comma"));
  }
  first_ = false;
  if (c != '"') return fail(syntax(pos_ + 1, "key must be a string"));
  auto key = read_string();
  if (!key) return fail(std::move(key).error());
  key_end_ = pos_;
  // The colon after the key is left for the next peek to consume.
  colon_pending_ = true;
  return std::optional<std::string>(std::move(key).value());
}

// Works like next_key for arrays: true means an element follows and has not been read yet; false
// means the ']' was consumed and the frame popped.
Result<bool, Error> Reader::next_element() {
  skip_white();
  if (at_end()) return fail(syntax(pos_, "EOF while parsing a list"));
  unsigned char c = byte();
  if (c == ']') {
    ++pos_;
    frames_.pop_back();
    first_ = false;
    return false;
  }
  if (!first_) {
    if (c != ',') return fail(syntax(pos_ + 1, "expected `,` or `]`"));
    ++pos_;
    skip_white();
    if (at_end()) return fail(syntax(pos_, "EOF while parsing a value"));
    if (byte() == ']') return fail(syntax(pos_ + 1, "trailing comma"));
  }
  first_ = false;
  return true;
}

// Scalars are consumed whole. For an array or object only the kind is reported and nothing is
// consumed, so the bracket stays at pos_.
Result<Unexpected, Error> Reader::read_unexpected() {
  auto k = peek();
  if (!k) return fail(std::move(k).error());
  Unexpected u;
  switch (*k) {
    case Kind::Null: {
      if (auto r = read_null(); !r) return fail(std::move(r).error());
      u.kind = Unexpected::Kind::Null;
      return u;
    }
    case Kind::True:
    case Kind::False: {
      auto b = read_bool();
      if (!b) return fail(std::move(b).error());
      u.kind = Unexpected::Kind::Bool;
      u.boolean = *b;
      return u;
    }
    case Kind::Numeric: {
      auto n = read_number();
      if (!n) return fail(std::move(n).error());
      return unexpected_number(*n);
    }
    case Kind::String: {
      auto s = read_string();
      if (!s) return fail(std::move(s).error());
      u.kind = Unexpected::Kind::String;
      u.string = std::move(s).value();
      return u;
    }
    case Kind::Array: u.kind = Unexpected::Kind::Sequence; return u;
    case Kind::Object: u.kind = Unexpected::Kind::Map; return u;
  }
  return u;
}

// Walks a value of any depth without recursion. base is the frame count on entry, and the value is
// finished once the stack is back to base. For "[1,[]]": push the array, read 1, push the inner
// array, let next_element pop it, then pop the outer array, which brings the count back to base.
Result<void, Error> Reader::skip_value() {
  const std::size_t base = frames_.size();
  while (true) {
    auto k = peek();
    if (!k) return fail(std::move(k).error());
    if (*k == Kind::Array || *k == Kind::Object) {
      auto r = push(*k == Kind::Array ? Frame::Array : Frame::Object);
      if (!r) return r;
    } else {
      auto r = read_unexpected();
      if (!r) return fail(std::move(r).error());
    }
    // Move on to the next value to read, closing finished containers.
    while (true) {
      // A scalar at the starting depth returns here at once.
      if (frames_.size() == base) return {};
      if (frames_.back() == Frame::Array) {
        auto more = next_element();
        if (!more) return fail(std::move(more).error());
        if (*more) break;
      } else {
        auto key = next_key();
        if (!key) return fail(std::move(key).error());
        if (*key) break;
      }
    }
  }
}

// Builds the value tree recursively, with depth bounded by push. Object members are appended in
// text order, and repeated keys are kept as separate members.
Result<Value, Error> Reader::read_value() {
  auto k = peek();
  if (!k) return fail(std::move(k).error());
  switch (*k) {
    case Kind::Null: {
      if (auto r = read_null(); !r) return fail(std::move(r).error());
      return Value();
    }
    case Kind::True:
    case Kind::False: {
      auto b = read_bool();
      if (!b) return fail(std::move(b).error());
      return Value(*b);
    }
    case Kind::Numeric: {
      auto n = read_number();
      if (!n) return fail(std::move(n).error());
      return Value(*n);
    }
    case Kind::String: {
      auto s = read_string();
      if (!s) return fail(std::move(s).error());
      return Value(std::move(s).value());
    }
    case Kind::Array: {
      if (auto r = push(Frame::Array); !r) return fail(std::move(r).error());
      Value::Array items;
      while (true) {
        auto more = next_element();
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        auto item = read_value();
        // A failed element's error is returned as is, and the partly built array is dropped.
        if (!item) return item;
        items.push_back(std::move(item).value());
      }
      return Value(std::move(items));
    }
    case Kind::Object: {
      if (auto r = push(Frame::Object); !r) return fail(std::move(r).error());
      Value::Object members;
      while (true) {
        auto key = next_key();
        if (!key) return fail(std::move(key).error());
        if (!*key) break;
        auto value = read_value();
        if (!value) return value;
        members.push_back(Member{std::move(**key), std::move(value).value()});
      }
      return Value(std::move(members));
    }
  }
  return Value();
}

// Called after the top-level value: only whitespace may follow, and anything else is reported just
// after its first byte.
Result<void, Error> Reader::finish() {
  skip_white();
  if (!at_end()) return fail(syntax(pos_ + 1, "trailing characters"));
  return {};
}

}  // namespace wl::json
