/*
 * Typed decoders over a streaming Reader and over already-parsed Values. Text decoders peek the
 * next value's kind first, so a mismatch goes through wrong_type, which consumes that value and
 * positions the error. Only then do they read and range-check it. The Value decoders share the
 * same range checks and field bookkeeping but return bare messages. Object decoding keeps one seen
 * flag per known field, to reject a repeat at once and to find the first missing required field
 * after the object ends.
 */
#include "json/decode.h"

#include <limits>
#include <vector>

namespace wl::json {

namespace {

// The out-of-range number keeps its signedness so the message shows it as it was read.
Unexpected found_unsigned(std::uint64_t n) {
  Unexpected u;
  u.kind = Unexpected::Kind::Unsigned;
  u.unsigned_number = n;
  return u;
}

Unexpected found_signed(std::int64_t n) {
  Unexpected u;
  u.kind = Unexpected::Kind::Signed;
  u.signed_number = n;
  return u;
}

// A fraction or an exponent makes a number a float, and a float is another
// type than an integer, even when its value is whole.
Result<std::uint64_t, std::string> unsigned_of(const Number& n, std::uint64_t max,
                                               std::string_view what) {
  // Example: with max 255, an input of 300 fails as "invalid value". A negative number is never
  // accepted here, whatever `max` is.
  if (const auto* u = std::get_if<std::uint64_t>(&n)) {
    if (*u <= max) return *u;
    return fail(invalid_value(found_unsigned(*u), what));
  }
  if (const auto* i = std::get_if<std::int64_t>(&n)) {
    return fail(invalid_value(found_signed(*i), what));
  }
  // The only alternative left is a float, which is a wrong type rather than a wrong value.
  return fail(invalid_type(unexpected_number(n), what));
}

Result<std::int32_t, std::string> i32_of(const Number& n) {
  constexpr std::string_view what = "i32";
  if (const auto* u = std::get_if<std::uint64_t>(&n)) {
    // Example: 2147483648 fails as "invalid value", while 2147483647 passes.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(*u);
    }
    return fail(invalid_value(found_unsigned(*u), what));
  }
  if (const auto* i = std::get_if<std::int64_t>(&n)) {
    // Only the lower bound is checked here, so this relies on non-negative integers arriving as
    // uint64. For example, -2147483649 fails and -5 passes.
    if (*i >= std::numeric_limits<std::int32_t>::min()) return static_cast<std::int32_t>(*i);
    return fail(invalid_value(found_signed(*i), what));
  }
  return fail(invalid_type(unexpected_number(n), what));
}

// Linear search where the first equal name wins. A name not in the list gives "unknown variant"
// listing the accepted names.
Result<std::size_t, std::string> name_index(std::string_view given,
                                            std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == given) return i;
  }
  return fail(unknown_variant(given, names));
}

// A number read from the text, checked by `check`.
template <class T, class Check>
Result<T, Error> decode_number(Reader& r, std::string_view what, Check&& check) {
  // Peeking before reading lets a non-number go through wrong_type instead of read_number.
  auto kind = r.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != Reader::Kind::Numeric) return fail(wrong_type(r, what));
  auto n = r.read_number();
  if (!n) return fail(std::move(n).error());
  auto v = check(*n);
  // The number has already been read, so offset() places a range error just after it.
  if (!v) return fail(r.error_at(r.offset(), std::move(v).error()));
  return static_cast<T>(*v);
}

// Returns fields.size() as the not-found marker, so callers must compare against it before
// indexing.
std::size_t field_index(std::span<const Field> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == key) return i;
  }
  return fields.size();
}

}  // namespace

Error wrong_type(Reader& r, std::string_view what) {
  // The offending value is consumed here. If reading it hits a syntax error, that error is
  // returned instead of the type error.
  auto found = r.read_unexpected();
  if (!found) return std::move(found).error();
  return r.error_at(r.offset(), invalid_type(*found, what));
}

Result<bool, Error> decode_bool(Reader& r) {
  return r.read_bool();
}

Result<std::string, Error> decode_string(Reader& r) {
  return r.read_string();
}

Result<std::uint64_t, Error> decode_unsigned(Reader& r, std::uint64_t max, std::string_view what) {
  return decode_number<std::uint64_t>(r, what,
                                      [&](const Number& n) { return unsigned_of(n, max, what); });
}

// decode_unsigned has already capped the value at 255, so the narrowing cast cannot truncate.
Result<std::uint8_t, Error> decode_u8(Reader& r) {
  auto v = decode_unsigned(r, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!v) return fail(std::move(v).error());
  return static_cast<std::uint8_t>(*v);
}

Result<std::uint32_t, Error> decode_u32(Reader& r) {
  auto v = decode_unsigned(r, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return fail(std::move(v).error());
  return static_cast<std::uint32_t>(*v);
}

Result<std::uint64_t, Error> decode_u64(Reader& r) {
  return decode_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::int32_t, Error> decode_i32(Reader& r) {
  return decode_number<std::int32_t>(r, "i32", [](const Number& n) { return i32_of(n); });
}

Result<void, Error> decode_sequence(Reader& r,
                                    const std::function<Result<void, Error>(Reader&)>& each) {
  auto kind = r.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != Reader::Kind::Array) return fail(wrong_type(r, "a sequence"));
  // begin_array takes the opening bracket. next_element then reports false at the closing bracket,
  // so an empty array calls `each` zero times.
  if (auto b = r.begin_array(); !b) return b;
  while (true) {
    auto more = r.next_element();
    if (!more) return fail(std::move(more).error());
    if (!*more) return {};
    // `each` must consume exactly one element; its first error ends the whole array.
    if (auto e = each(r); !e) return e;
  }
}

Result<void, Error> decode_map(
    Reader& r, const std::function<Result<bool, Error>(std::string key, Reader&)>& each) {
  auto kind = r.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != Reader::Kind::Object) return fail(wrong_type(r, "a map"));
  if (auto b = r.begin_object(); !b) return b;
  for (;;) {
    auto key = r.next_key();
    if (!key) return fail(std::move(key).error());
    if (!*key) return {};
    // The key's end is captured before `each` reads the value, so a duplicate is reported just
    // after the key's closing quote rather than after its value.
    const std::size_t key_end = r.key_end();
    auto added = each(std::move(**key), r);
    if (!added) return fail(std::move(added).error());
    // Whether a key is new is decided by `each`, after the value has already been consumed.
    if (!*added) return fail(r.error_at(key_end, "duplicate key"));
  }
}

Result<void, Error> decode_struct(
    Reader& r, std::string_view what, std::span<const Field> fields,
    const std::function<Result<void, Error>(std::size_t)>& read_member) {
  auto kind = r.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != Reader::Kind::Object) return fail(wrong_type(r, what));
  if (auto b = r.begin_object(); !b) return b;
  // One flag per entry of `fields`, in the same order, used both for repeats and for the required
  // check at the end.
  std::vector<bool> seen(fields.size(), false);
  while (true) {
    auto key = r.next_key();
    if (!key) return fail(std::move(key).error());
    if (!*key) break;
    std::size_t i = field_index(fields, **key);
    if (i == fields.size()) {
      // An unknown member's whole value is skipped, nested arrays and objects included, so the
      // reader stays on the next key.
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    // A repeat is rejected before its value is read.
    if (seen[i]) return fail(r.error_at(r.key_end(), duplicate_field(fields[i].name)));
    seen[i] = true;
    if (auto m = read_member(i); !m) return m;
  }
  // The loop ended at the closing brace, so offset() is just after it. Only the first missing
  // required field, in `fields` order, is reported.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return fail(r.error_at(r.offset(), missing_field(fields[i].name)));
    }
  }
  return {};
}

Result<std::size_t, Error> decode_variant_name(Reader& r, std::span<const std::string_view> names) {
  auto kind = r.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != Reader::Kind::String) return fail(wrong_type(r, "variant identifier"));
  auto s = r.read_string();
  if (!s) return fail(std::move(s).error());
  auto i = name_index(*s, names);
  if (!i) return fail(r.error_at(r.offset(), std::move(i).error()));
  return *i;
}

Result<Tagged, Error> decode_tagged(Reader& r, std::string_view what, std::string_view tag,
                                    std::span<const std::string_view> names) {
  auto kind = r.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != Reader::Kind::Object) return fail(wrong_type(r, what));
  if (auto b = r.begin_object(); !b) return fail(std::move(b).error());
  std::optional<std::size_t> variant;
  Tagged tagged;
  while (true) {
    auto key = r.next_key();
    if (!key) return fail(std::move(key).error());
    if (!*key) break;
    // The tag may come anywhere in the object. Members before and after it are parsed into Values,
    // because the variant may not be known yet.
    if (**key == tag) {
      if (variant) return fail(r.error_at(r.key_end(), duplicate_field(tag)));
      auto v = decode_variant_name(r, names);
      if (!v) return fail(std::move(v).error());
      variant = *v;
      continue;
    }
    auto value = r.read_value();
    if (!value) return fail(std::move(value).error());
    // Non-tag members are kept in text order, repeats included. fields_from later rejects repeats
    // of known fields.
    tagged.rest.push_back(Member{std::move(**key), std::move(value).value()});
  }
  if (!variant) return fail(r.error_at(r.offset(), missing_field(tag)));
  tagged.variant = *variant;
  return tagged;
}

Result<std::string, std::string> string_from(const Value& v) {
  if (const std::string* s = v.as_string()) return *s;
  return fail(invalid_type(v.unexpected(), "a string"));
}

Result<std::uint64_t, std::string> unsigned_from(const Value& v, std::uint64_t max,
                                                 std::string_view what) {
  if (const Number* n = v.as_number()) return unsigned_of(*n, max, what);
  return fail(invalid_type(v.unexpected(), what));
}

Result<std::uint32_t, std::string> u32_from(const Value& v) {
  auto n = unsigned_from(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return fail(std::move(n).error());
  return static_cast<std::uint32_t>(*n);
}

Result<std::int32_t, std::string> i32_from(const Value& v) {
  if (const Number* n = v.as_number()) return i32_of(*n);
  return fail(invalid_type(v.unexpected(), "i32"));
}

Result<double, std::string> f64_from(const Value& v) {
  if (const Number* n = v.as_number())
    return std::visit([](auto x) { return static_cast<double>(x); }, *n);
  return fail(invalid_type(v.unexpected(), "f64"));
}

Result<std::size_t, std::string> variant_from(const Value& v,
                                              std::span<const std::string_view> names) {
  if (const std::string* s = v.as_string()) return name_index(*s, names);
  return fail(invalid_type(v.unexpected(), "variant identifier"));
}

Result<std::size_t, std::string> tag_from(const Value::Object& members, std::string_view tag,
                                          std::span<const std::string_view> names) {
  std::optional<std::size_t> variant;
  // Every member is scanned, so a second tag is caught even after a valid first one. An unknown
  // name stops at once with "unknown variant".
  for (const Member& m : members) {
    if (m.key != tag) continue;
    if (variant) return fail(duplicate_field(tag));
    auto v = variant_from(m.value, names);
    if (!v) return v;
    variant = *v;
  }
  if (!variant) return fail(missing_field(tag));
  return *variant;
}

Result<void, std::string> fields_from(
    const Value::Object& members, std::string_view skip, std::span<const Field> fields,
    const std::function<Result<void, std::string>(std::size_t, const Value&)>& read_member) {
  std::vector<bool> seen(fields.size(), false);
  for (const Member& m : members) {
    // The tag member is passed over so it is neither treated as a field nor counted as a
    // duplicate.
    if (m.key == skip) continue;
    std::size_t i = field_index(fields, m.key);
    // Members not named in `fields` are ignored, like the skipped members of decode_struct.
    if (i == fields.size()) continue;
    if (seen[i]) return fail(duplicate_field(fields[i].name));
    seen[i] = true;
    if (auto r = read_member(i, m.value); !r) return r;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The first required field not seen, in `fields` order, is the one reported, with no position
    // since these are bare messages.
    if (fields[i].required && !seen[i]) return fail(missing_field(fields[i].name));
  }
  return {};
}

}  // namespace wl::json
