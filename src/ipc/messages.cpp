/*
 * Converts the control channel's messages to and from JSON. An Envelope is read from the stream
 * member by member: the token is pulled out as it comes, and every other member is kept as a
 * parsed value. request_from then turns those members into a Request through the `cmd` tag and the
 * json_fields tables of the alternatives. The page's form, already a parsed value, goes through
 * the same request_from. Response uses one field table for writing and reading, and Length has its
 * own string-or-map form.
 */
#include "ipc/messages.h"

#include <array>
#include <tuple>

#include "json/fields.h"

namespace wl::ipc {

namespace {

// Listed in the order of Request's alternatives: cmd() indexes this array by the variant's index,
// so Hold, at index 7, gives "hold".
constexpr std::array<std::string_view, 8> kCmdNames = {"status", "on",  "off",  "toggle",
                                                       "extend", "set", "quit", "hold"};
constexpr std::array<std::string_view, 3> kLengthNames = {"default", "forever", "seconds"};

using enum json::Presence;
// Shared by write_json and read_json for Response, so member names and their presence rules are
// the same in both directions.
constexpr std::tuple kResponseFields{
    json::field<&Response::ok>("ok"),
    json::field<&Response::status>("status", Omitted),
    json::field<&Response::error>("error", Omitted),
};

// The value of a unit form in a map ({"default":null}): null or {}.
Result<void, std::string> unit_from(const json::Value& v) {
  // With this, {"forever":{}} and {"forever":null} pass, while {"forever":1} fails.
  if (v.is_null()) return {};
  if (const auto* members = v.as_object(); members && members->empty()) return {};
  return fail(json::invalid_type(v.unexpected(), "unit"));
}

}  // namespace

// The members of the requests that have any, beside "cmd". Found by the
// tagged reader and writer next to each request's type.
static constexpr auto json_fields(std::type_identity<Request::On>) {
  return std::tuple{json::field<&Request::On::length>("length")};
}
static constexpr auto json_fields(std::type_identity<Request::Extend>) {
  return std::tuple{json::field<&Request::Extend::seconds>("seconds")};
}
static constexpr auto json_fields(std::type_identity<Request::Set>) {
  return std::tuple{json::field<&Request::Set::key>("key"),
                    json::field<&Request::Set::value>("value")};
}
static constexpr auto json_fields(std::type_identity<Request::Hold>) {
  return std::tuple{json::field<&Request::Hold::name>("name"),
                    json::field<&Request::Hold::cwd>("cwd"),
                    json::field<&Request::Hold::pid>("pid")};
}

// The request's members, without the token. The `cmd` member is looked at
// first, the variant's own members after it.
static Result<Request, std::string> request_from(const json::Value::Object& members) {
  auto kind = json::tagged_from<decltype(Request::kind)>(members, "cmd", kCmdNames);
  if (!kind) return fail(std::move(kind).error());
  Request request;
  request.kind = std::move(kind).value();
  return request;
}

void write_json(json::Writer& w, const Length& length) {
  switch (length.kind) {
    // Length::of_seconds(5400) is written as {"seconds":5400}.
    case Length::Kind::Default: w.string("default"); break;
    case Length::Kind::Forever: w.string("forever"); break;
    case Length::Kind::Seconds:
      w.begin_object();
      w.key("seconds");
      w.unsigned_number(length.seconds);
      w.end_object();
      break;
  }
}

Result<Length, std::string> from_json_value(const json::Value& v, std::type_identity<Length>) {
  json::Unexpected found_map;
  found_map.kind = json::Unexpected::Kind::Map;

  std::string_view name;
  const json::Value* inner = nullptr;
  if (const std::string* s = v.as_string()) {
    name = *s;
  } else if (const auto* members = v.as_object()) {
    // An empty map, or one with two keys, fails here and is reported as a map found.
    if (members->size() != 1) return fail(json::invalid_value(found_map, "map with a single key"));
    name = members->front().key;
    inner = &members->front().value;
  } else {
    return fail(json::invalid_type(v.unexpected(), "string or map"));
  }

  if (name == "default" || name == "forever") {
    // So both "forever" and {"forever":null} give Length::forever().
    if (inner) {
      if (auto u = unit_from(*inner); !u) return fail(std::move(u).error());
    }
    return name == "default" ? Length::stored_default() : Length::forever();
  }
  if (name == "seconds") {
    if (!inner) {
      json::Unexpected unit_variant;
      unit_variant.kind = json::Unexpected::Kind::UnitVariant;
      // The bare string "seconds" names a variant that needs a value.
      return fail(json::invalid_type(unit_variant, "newtype variant"));
    }
    auto seconds = json::u32_from(*inner);
    if (!seconds) return fail(std::move(seconds).error());
    return Length::of_seconds(*seconds);
  }
  // Any other name, such as "later", fails, and the error lists the names in kLengthNames.
  return fail(json::unknown_variant(name, kLengthNames));
}

std::string_view Request::cmd() const {
  return kCmdNames[kind.index()];
}

void write_json(json::Writer& w, const Envelope& e) {
  w.begin_object();
  w.key("token");
  w.string(e.token);
  json::write_tagged_members(w, "cmd", kCmdNames, e.request.kind);
  w.end_object();
}

void write_json(json::Writer& w, const Response& r) {
  json::write_fields(w, r, kResponseFields);
}

std::string response_to_json(const Response& r) {
  return json::encode(r);
}

Result<Envelope, json::Error> read_json(json::Reader& r, std::type_identity<Envelope>) {
  // Peeked before opening, so a non-object fails with a type error that names struct Envelope.
  auto kind = r.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != json::Reader::Kind::Object) return fail(json::wrong_type(r, "struct Envelope"));
  if (auto b = r.begin_object(); !b) return fail(std::move(b).error());

  // The token is checked as it comes; the rest is kept for the request.
  std::optional<std::string> token;
  json::Value::Object rest;
  while (true) {
    auto key = r.next_key();
    if (!key) return fail(std::move(key).error());
    if (!*key) break;
    if (**key == "token") {
      // A second token is reported at the end of its key.
      if (token) return fail(r.error_at(r.key_end(), json::duplicate_field("token")));
      auto t = json::decode_string(r);
      if (!t) return fail(std::move(t).error());
      token = std::move(t).value();
      continue;
    }
    auto value = r.read_value();
    if (!value) return fail(std::move(value).error());
    // Every other key, `cmd` included, is kept in order with its parsed value.
    rest.push_back(json::Member{std::move(**key), std::move(value).value()});
  }
  // Both are reported just after the closing brace; a missing token before
  // anything of the request is looked at.
  if (!token) return fail(r.error_at(r.offset(), json::missing_field("token")));
  auto request = request_from(rest);
  // request_from's errors carry no position of their own, so they take the offset after the
  // closing brace.
  if (!request) return fail(r.error_at(r.offset(), std::move(request).error()));
  return Envelope{std::move(*token), std::move(request).value()};
}

Result<Response, json::Error> read_json(json::Reader& r, std::type_identity<Response>) {
  // Reads with the same kResponseFields table that write_json uses, naming "struct Response" as
  // the type in errors.
  return json::read_fields<Response>(r, "struct Response", kResponseFields);
}

Result<Request, std::string> from_json_value(const json::Value& v, std::type_identity<Request>) {
  const auto* members = v.as_object();
  if (!members) return fail(json::invalid_type(v.unexpected(), "internally tagged enum Request"));
  return request_from(*members);
}

}  // namespace wl::ipc
