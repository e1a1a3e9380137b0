#pragma once

// Value: a parsed JSON value, for callers that get JSON as a whole (the
// page's command arguments) and for the members a message reader keeps aside
// before it knows what they mean. Objects keep their members in text order,
// repeated keys included, so that decoders can report "duplicate field".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "json/error.h"

namespace wl::json {

// A JSON number as read: non-negative integers that fit in 64 bits are
// unsigned, negative ones that fit are signed, everything else (a fraction,
// an exponent, -0, or an integer too large for 64 bits) is a double.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

struct Member;

class Value {
 public:
  enum class Type { Null, Bool, Numeric, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // Null. (Defined where Member is complete.)
  Value();
  explicit Value(bool b);
  explicit Value(Number n);
  explicit Value(std::string s);
  explicit Value(Array a);
  explicit Value(Object o);

  Type type() const;
  bool is_null() const { return v_.index() == 0; }

  // Each returns nullptr when the value is of another type.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }
  const Number* as_number() const { return std::get_if<Number>(&v_); }

  // The first member named `key` of an object, or nullptr.
  const Value* find(std::string_view key) const;

  // How "invalid type" messages name this value.
  Unexpected unexpected() const;

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& other) const = default;
};

// How "invalid type" messages name a number.
Unexpected unexpected_number(const Number& n);

// One JSON value and nothing but white space around it.
Result<Value, Error> parse(std::string_view text);

}  // namespace wl::json
