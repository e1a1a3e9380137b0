/*
 * Builds and inspects parsed JSON values: each constructor fills one alternative of the variant,
 * type() and the as_* accessors read it back, unexpected() names a value for "invalid type"
 * messages, and parse() runs a Reader over a whole text.
 */
#include "json/value.h"

#include "json/reader.h"

namespace wl::json {

Value::Value() = default;
Value::Value(bool b) : v_(b) {}
Value::Value(Number n) : v_(n) {}
Value::Value(std::string s) : v_(std::move(s)) {}
Value::Value(Array a) : v_(std::move(a)) {}
Value::Value(Object o) : v_(std::move(o)) {}

Value::Type Value::type() const {
  // The case numbers follow the order of the alternatives in v_'s variant, so reordering that
  // variant means changing this switch.
  switch (v_.index()) {
    case 0: return Type::Null;
    case 1: return Type::Bool;
    case 2: return Type::Numeric;
    case 3: return Type::String;
    case 4: return Type::Array;
    default: return Type::Object;
  }
}

const Value* Value::find(std::string_view key) const {
  const Object* members = as_object();
  if (!members) return nullptr;
  // A linear scan in text order, so when a key is repeated the earliest member wins.
  for (const Member& m : *members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

bool Value::operator==(const Value& other) const {
  return v_ == other.v_;
}

Unexpected unexpected_number(const Number& n) {
  Unexpected u;
  if (const auto* p = std::get_if<std::uint64_t>(&n)) {
    u.kind = Unexpected::Kind::Unsigned;
    u.unsigned_number = *p;
  } else if (const auto* q = std::get_if<std::int64_t>(&n)) {
    u.kind = Unexpected::Kind::Signed;
    u.signed_number = *q;
  } else {
    u.kind = Unexpected::Kind::Float;
    u.float_number = std::get<double>(n);
  }
  return u;
}

// Null matches no branch, so u comes back as it was default-constructed.
Unexpected Value::unexpected() const {
  Unexpected u;
  if (const bool* b = as_bool()) {
    u.kind = Unexpected::Kind::Bool;
    u.boolean = *b;
  } else if (const Number* n = as_number()) {
    return unexpected_number(*n);
  } else if (const std::string* s = as_string()) {
    u.kind = Unexpected::Kind::String;
    u.string = *s;
  } else if (as_array()) {
    u.kind = Unexpected::Kind::Sequence;
  } else if (as_object()) {
    u.kind = Unexpected::Kind::Map;
  }
  return u;
}

Result<Value, Error> parse(std::string_view text) {
  Reader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  // finish() rejects anything but white space after the value; its error is taken out and returned
  // again because `end` holds void, not a Value.
  if (auto end = reader.finish(); !end) return fail(std::move(end).error());
  return value;
}

}  // namespace wl::json
