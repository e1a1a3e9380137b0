#pragma once

// Records bound to their JSON members. One table per record names each
// member, says whether it must be there, and points at the field it fills;
// decoding and writing are chosen by the field's type. The table is the one
// list of the record's members, for the reader and the writer alike:
//
//   constexpr std::tuple kPointFields{
//       json::field<&Point::x>("x"),
//       json::field<&Point::label>("label", json::Presence::Defaulted),
//   };
//   void write_json(json::Writer& w, const Point& p) { json::write_fields(w, p, kPointFields); }
//   Result<Point, json::Error> read_json(json::Reader& r, std::type_identity<Point>) {
//     return json::read_fields<Point>(r, "struct Point", kPointFields);
//   }
//
// Field types, read from text and written: bool, std::string, std::uint8_t,
// std::uint32_t, std::uint64_t, std::int32_t, and std::optional, std::vector
// and std::map<std::string, T> of those. Read from a parsed value:
// std::string, std::uint32_t, std::int32_t, double and std::vector of those.
// Any other type (a record, an enum) is read and written by the
// read_json(Reader&, std::type_identity<T>) and write_json(Writer&, const T&)
// found next to it, and read from a parsed value by from_json_value(const
// Value&, std::type_identity<T>).
//
// Reading keeps the rules and messages of decode_struct and fields_from
// (decode.h): members in any order, unknown ones skipped, a repeated one
// "duplicate field", a required one absent "missing field".

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "json/decode.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace wl::json {

enum class Presence {
  Required,   // absent: "missing field"; always written
  Defaulted,  // absent: the record's default stays; always written (none as null)
  Omitted,    // absent: the record's default stays; left out when it is none
};

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

template <class T>
inline constexpr bool kIsStringMap = false;
template <class T>
inline constexpr bool kIsStringMap<std::map<std::string, T>> = true;

template <class M>
struct MemberPointer;
template <class S, class T>
struct MemberPointer<T S::*> {
  using Record = S;
  using Type = T;
};

}  // namespace detail

// ---- one value, by its type ------------------------------------------------

template <class T>
Result<T, Error> decode_value(Reader& r) {
  if constexpr (std::is_same_v<T, bool>) {
    return decode_bool(r);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return decode_string(r);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return decode_u8(r);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return decode_u32(r);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return decode_u64(r);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return decode_i32(r);
  } else if constexpr (detail::kIsOptional<T>) {
    return decode_optional(r, decode_value<typename T::value_type>);
  } else if constexpr (detail::kIsVector<T>) {
    T items;
    auto done = decode_sequence(r, [&](Reader& item) -> Result<void, Error> {
      auto v = decode_value<typename T::value_type>(item);
      if (!v) return fail(std::move(v).error());
      items.push_back(std::move(v).value());
      return {};
    });
    if (!done) return fail(std::move(done).error());
    return items;
  } else if constexpr (detail::kIsStringMap<T>) {
    T entries;
    auto done = decode_map(r, [&](std::string key, Reader& item) -> Result<bool, Error> {
      auto v = decode_value<typename T::mapped_type>(item);
      if (!v) return fail(std::move(v).error());
      return entries.emplace(std::move(key), std::move(v).value()).second;
    });
    if (!done) return fail(std::move(done).error());
    return entries;
  } else {
    return read_json(r, std::type_identity<T>{});
  }
}

template <class T>
Result<T, std::string> value_from(const Value& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return string_from(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return u32_from(v);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return i32_from(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return f64_from(v);
  } else if constexpr (detail::kIsVector<T>) {
    const Value::Array* items = v.as_array();
    if (!items) return fail(invalid_type(v.unexpected(), "a sequence"));
    T values;
    for (const Value& item : *items) {
      auto one = value_from<typename T::value_type>(item);
      if (!one) return fail(std::move(one).error());
      values.push_back(std::move(one).value());
    }
    return values;
  } else {
    return from_json_value(v, std::type_identity<T>{});
  }
}

template <class T>
void write_value(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.unsigned_number(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.signed_number(value);
  } else if constexpr (detail::kIsOptional<T>) {
    if (value) {
      write_value(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (detail::kIsVector<T>) {
    w.begin_array();
    for (const auto& item : value) write_value(w, item);
    w.end_array();
  } else if constexpr (detail::kIsStringMap<T>) {
    w.begin_object();
    for (const auto& [key, item] : value) {
      w.key(key);
      write_value(w, item);
    }
    w.end_object();
  } else {
    write_json(w, value);
  }
}

// ---- records ---------------------------------------------------------------

// The member `Member` (a pointer to a data member) under its JSON name.
template <auto Member>
struct FieldOf {
  using Record = typename detail::MemberPointer<decltype(Member)>::Record;
  using Type = typename detail::MemberPointer<decltype(Member)>::Type;

  std::string_view name;
  Presence presence = Presence::Required;

  constexpr Field as_field() const { return {name, presence == Presence::Required}; }

  Result<void, Error> read(Reader& r, Record& record) const {
    auto v = decode_value<Type>(r);
    if (!v) return fail(std::move(v).error());
    record.*Member = std::move(v).value();
    return {};
  }

  Result<void, std::string> read(const Value& value, Record& record) const {
    auto v = value_from<Type>(value);
    if (!v) return fail(std::move(v).error());
    record.*Member = std::move(v).value();
    return {};
  }

  void write(Writer& w, const Record& record) const {
    if constexpr (detail::kIsOptional<Type>) {
      if (presence == Presence::Omitted && !(record.*Member)) return;
    }
    w.key(name);
    write_value(w, record.*Member);
  }
};

template <auto Member>
constexpr FieldOf<Member> field(std::string_view name, Presence presence = Presence::Required) {
  return {name, presence};
}

namespace detail {

template <class... F>
constexpr std::array<Field, sizeof...(F)> names_of(const std::tuple<F...>& fields) {
  return std::apply(
      [](const auto&... f) { return std::array<Field, sizeof...(F)>{f.as_field()...}; }, fields);
}

// Calls `fn` with the `i`th entry of `fields`.
template <class Tuple, class Fn>
auto with_entry(const Tuple& fields, std::size_t i, Fn&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    decltype(fn(std::get<0>(fields))) result{};
    ((i == I ? (void)(result = fn(std::get<I>(fields))) : void()), ...);
    return result;
  }
  (std::make_index_sequence<std::tuple_size_v<Tuple>>());
}

}  // namespace detail

// The members only, in the order of `fields`, for an object that has more
// around them.
template <class S, class... F>
void write_members(Writer& w, const S& record, const std::tuple<F...>& fields) {
  std::apply([&](const auto&... f) { (f.write(w, record), ...); }, fields);
}

// The record as an object.
template <class S, class... F>
void write_fields(Writer& w, const S& record, const std::tuple<F...>& fields) {
  w.begin_object();
  write_members(w, record, fields);
  w.end_object();
}

// A record from the text; `what` names it in "invalid type" messages
// ("struct Settings"). Fields not in the text keep their defaults.
template <class S, class... F>
Result<S, Error> read_fields(Reader& r, std::string_view what, const std::tuple<F...>& fields) {
  S record{};
  const auto names = detail::names_of(fields);
  auto done = decode_struct(r, what, names, [&](std::size_t i) {
    return detail::with_entry(fields, i, [&](const auto& f) { return f.read(r, record); });
  });
  if (!done) return fail(std::move(done).error());
  return record;
}

// A record from the members of an object already parsed; members named
// `skip` (a tag read already) are passed over.
template <class S, class... F>
Result<void, std::string> fields_from(const Value::Object& members, std::string_view skip,
                                      const std::tuple<F...>& fields, S& record) {
  if constexpr (sizeof...(F) == 0) {
    return {};
  } else {
    const auto names = detail::names_of(fields);
    return fields_from(members, skip, names, [&](std::size_t i, const Value& v) {
      return detail::with_entry(fields, i, [&](const auto& f) { return f.read(v, record); });
    });
  }
}

// ---- variants tagged by a member -------------------------------------------
//
// A std::variant of records written as one object: a tag member naming the
// alternative (names[index], names in the order of the alternatives), then
// the alternative's own members. An alternative's table is the
// json_fields(std::type_identity<Alternative>) found next to it; one without
// has no members.

namespace detail {

template <class Alternative>
constexpr auto fields_of() {
  if constexpr (requires { json_fields(std::type_identity<Alternative>{}); }) {
    return json_fields(std::type_identity<Alternative>{});
  } else {
    return std::tuple<>{};
  }
}

template <class V, std::size_t I = 0>
Result<V, std::string> alternative_from(std::size_t index, const Value::Object& members,
                                        std::string_view tag) {
  if constexpr (I + 1 < std::variant_size_v<V>) {
    if (index != I) return alternative_from<V, I + 1>(index, members, tag);
  }
  using Alternative = std::variant_alternative_t<I, V>;
  Alternative alternative{};
  if (auto done = fields_from(members, tag, fields_of<Alternative>(), alternative); !done)
    return fail(std::move(done).error());
  // Built in place: g++ 12 takes a move of the variant for a read of an
  // alternative that was never built.
  return Result<V, std::string>(std::in_place, std::in_place_index<I>, std::move(alternative));
}

}  // namespace detail

// A record from the members of an object already parsed, by its table (as
// for an alternative above), with the rules and messages of fields_from.
template <class S>
Result<S, std::string> record_from(const Value::Object& members) {
  S record{};
  if (auto done = fields_from(members, {}, detail::fields_of<S>(), record); !done)
    return fail(std::move(done).error());
  return record;
}

template <class V>
void write_tagged_members(Writer& w, std::string_view tag, std::span<const std::string_view> names,
                          const V& variant) {
  w.key(tag);
  w.string(names[variant.index()]);
  std::visit(
      [&](const auto& alternative) {
        using Alternative = std::decay_t<decltype(alternative)>;
        write_members(w, alternative, detail::fields_of<Alternative>());
      },
      variant);
}

// The tag first (tag_from's errors), then the alternative's members
// (fields_from's errors).
template <class V>
Result<V, std::string> tagged_from(const Value::Object& members, std::string_view tag,
                                   std::span<const std::string_view> names) {
  auto index = tag_from(members, tag, names);
  if (!index) return fail(std::move(index).error());
  return detail::alternative_from<V>(*index, members, tag);
}

}  // namespace wl::json
