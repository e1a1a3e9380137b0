#pragma once

// Typed decoders: read one value of a given type, from the text through a
// Reader (errors carry the position where the reader noticed them) or from
// a Value that is already parsed (errors are bare messages). The error texts
// follow one set of forms:
//   invalid type: {found}, expected {what}
//   invalid value: {found}, expected {what}   (a number out of the range)
//   missing field `{}` / duplicate field `{}` / unknown variant `{}`, ...
//
// Positions, when reading text: a value of the wrong type is reported just
// after it when it is a scalar and just before it when it is an array or an
// object; a number out of range just after it; a repeated key just after
// its closing quote; a missing member just after the object's closing brace.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/result.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"

namespace wl::json {

// ---- from text -------------------------------------------------------------

// "invalid type: {found}, expected {what}" for the reader's next value,
// positioned as above (or the syntax error that reading it ran into).
Error wrong_type(Reader& r, std::string_view what);

Result<bool, Error> decode_bool(Reader& r);
Result<std::string, Error> decode_string(Reader& r);
// An integer from 0 to `max`; `what` names the type ("u8", "u32", "u64").
Result<std::uint64_t, Error> decode_unsigned(Reader& r, std::uint64_t max, std::string_view what);
Result<std::uint8_t, Error> decode_u8(Reader& r);
Result<std::uint32_t, Error> decode_u32(Reader& r);
Result<std::uint64_t, Error> decode_u64(Reader& r);
Result<std::int32_t, Error> decode_i32(Reader& r);

namespace detail {
template <class R>
struct ResultValue;
template <class T, class E>
struct ResultValue<Result<T, E>> {
  using type = T;
};
template <class F>
using DecodedBy = typename ResultValue<std::invoke_result_t<F, Reader&>>::type;
}  // namespace detail

// null gives nullopt; anything else is decoded by `decode`.
template <class F>
auto decode_optional(Reader& r, F&& decode) -> Result<std::optional<detail::DecodedBy<F>>, Error>;

// An array; `each` reads one element.
Result<void, Error> decode_sequence(Reader& r,
                                    const std::function<Result<void, Error>(Reader&)>& each);

// An object read as a map: `each` reads the value of every member and tells
// whether its key was new. Another JSON type is "invalid type: {found},
// expected a map"; a key seen before is "duplicate key", just after it.
Result<void, Error> decode_map(
    Reader& r, const std::function<Result<bool, Error>(std::string key, Reader&)>& each);

// The members an object decoder knows.
struct Field {
  std::string_view name;
  bool required = true;
};

// An object (otherwise "invalid type: {found}, expected {what}", e.g. what =
// "struct Status"). Members may come in any order; for a member named
// fields[i] `read_member(i)` reads its value, other members are skipped
// whatever their value. A repeated known member is "duplicate field"; after
// the closing brace the first required field not seen, in the order of
// `fields`, is "missing field".
Result<void, Error> decode_struct(
    Reader& r, std::string_view what, std::span<const Field> fields,
    const std::function<Result<void, Error>(std::size_t)>& read_member);

// A variant named by a string: its index in `names`. Another string is
// "unknown variant"; another JSON type "invalid type: {}, expected variant
// identifier".
Result<std::size_t, Error> decode_variant_name(Reader& r, std::span<const std::string_view> names);

// An object tagged by one of its members (`{"event":"release",...}`): the
// variant its tag member names, and the other members, kept as parsed values
// for the variant's own decoder. Not an object: "invalid type: {found},
// expected {what}"; tag repeated: "duplicate field"; tag absent: "missing
// field" (just after the closing brace).
struct Tagged {
  std::size_t variant = 0;
  Value::Object rest;
};
Result<Tagged, Error> decode_tagged(Reader& r, std::string_view what, std::string_view tag,
                                    std::span<const std::string_view> names);

// One value of type T, decoded by the read_json(Reader&,
// std::type_identity<T>) found next to T, and nothing but white space
// around it.
template <class T>
Result<T, Error> decode_text(std::string_view text) {
  Reader r(text);
  auto value = read_json(r, std::type_identity<T>{});
  if (!value) return value;
  if (auto end = r.finish(); !end) return fail(std::move(end).error());
  return value;
}

// decode_text with the error as its text ("... at line 1 column 5"), for
// callers that only pass it on.
template <class T>
Result<T> decode_text_or_message(std::string_view text) {
  auto value = decode_text<T>(text);
  if (!value) return fail(value.error().text());
  return std::move(value).value();
}

// ---- from a parsed value ---------------------------------------------------

Result<std::string, std::string> string_from(const Value& v);
Result<std::uint64_t, std::string> unsigned_from(const Value& v, std::uint64_t max,
                                                 std::string_view what);
Result<std::uint32_t, std::string> u32_from(const Value& v);
Result<std::int32_t, std::string> i32_from(const Value& v);
// Any number, as the nearest double.
Result<double, std::string> f64_from(const Value& v);
Result<std::size_t, std::string> variant_from(const Value& v,
                                              std::span<const std::string_view> names);

// The tag of an object's members, as decode_tagged but on parsed members.
Result<std::size_t, std::string> tag_from(const Value::Object& members, std::string_view tag,
                                          std::span<const std::string_view> names);

// Members of an object already parsed, with the rules of decode_struct;
// members named `skip` (the tag, already read) are passed over.
Result<void, std::string> fields_from(
    const Value::Object& members, std::string_view skip, std::span<const Field> fields,
    const std::function<Result<void, std::string>(std::size_t, const Value&)>& read_member);

// ---- implementation ----------------------------------------------------------

template <class F>
auto decode_optional(Reader& r, F&& decode) -> Result<std::optional<detail::DecodedBy<F>>, Error> {
  using T = detail::DecodedBy<F>;
  auto kind = r.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind == Reader::Kind::Null) {
    if (auto n = r.read_null(); !n) return fail(std::move(n).error());
    return std::optional<T>();
  }
  auto v = decode(r);
  if (!v) return fail(std::move(v).error());
  return std::optional<T>(std::move(v).value());
}

}  // namespace wl::json
