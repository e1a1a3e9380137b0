#include "ipc/messages.h"

#include <array>

#include "json/decode.h"

namespace wl::ipc {

namespace {

using Done = Result<void, std::string>;

constexpr std::array<std::string_view, 8> kCmdNames = {"status", "on",  "off",  "toggle",
                                                       "extend", "set", "quit", "hold"};
constexpr std::array<std::string_view, 3> kLengthNames = {"default", "forever", "seconds"};

constexpr std::array<json::Field, 1> kOnFields = {{{"length"}}};
constexpr std::array<json::Field, 1> kExtendFields = {{{"seconds"}}};
constexpr std::array<json::Field, 2> kSetFields = {{{"key"}, {"value"}}};
constexpr std::array<json::Field, 3> kHoldFields = {{{"name"}, {"cwd"}, {"pid"}}};
constexpr std::array<json::Field, 3> kResponseFields = {{
    {"ok", true},
    {"status", false},
    {"error", false},
}};

template <class T>
Done store(Result<T, std::string> decoded, T& into) {
  if (!decoded) return fail(std::move(decoded).error());
  into = std::move(decoded).value();
  return {};
}

// The value of a unit form in a map ({"default":null}): null or {}.
Done unit_from(const json::Value& v) {
  if (v.is_null()) return {};
  if (const auto* members = v.as_object(); members && members->empty()) return {};
  return fail(json::invalid_type(v.unexpected(), "unit"));
}

Result<Length, std::string> length_from(const json::Value& v) {
  json::Unexpected found_map;
  found_map.kind = json::Unexpected::Kind::Map;

  std::string_view name;
  const json::Value* inner = nullptr;
  if (const std::string* s = v.as_string()) {
    name = *s;
  } else if (const auto* members = v.as_object()) {
    if (members->size() != 1) return fail(json::invalid_value(found_map, "map with a single key"));
    name = members->front().key;
    inner = &members->front().value;
  } else {
    return fail(json::invalid_type(v.unexpected(), "string or map"));
  }

  if (name == "default" || name == "forever") {
    if (inner) {
      if (auto u = unit_from(*inner); !u) return fail(std::move(u).error());
    }
    return name == "default" ? Length::stored_default() : Length::forever();
  }
  if (name == "seconds") {
    if (!inner) {
      json::Unexpected unit_variant;
      unit_variant.kind = json::Unexpected::Kind::UnitVariant;
      return fail(json::invalid_type(unit_variant, "newtype variant"));
    }
    auto seconds = json::u32_from(*inner);
    if (!seconds) return fail(std::move(seconds).error());
    return Length::of_seconds(*seconds);
  }
  return fail(json::unknown_variant(name, kLengthNames));
}

// The request's members, without the token. The `cmd` member is looked at
// first, the variant's own members after it.
Result<Request, std::string> request_from(const json::Value::Object& members) {
  auto cmd = json::tag_from(members, "cmd", kCmdNames);
  if (!cmd) return fail(std::move(cmd).error());
  Request request;
  Done done;
  switch (*cmd) {
    case 0: request.kind = Request::Status{}; break;
    case 1: {
      Request::On on;
      done = json::fields_from(members, "cmd", kOnFields, [&](std::size_t, const json::Value& v) {
        return store(length_from(v), on.length);
      });
      request.kind = on;
      break;
    }
    case 2: request.kind = Request::Off{}; break;
    case 3: request.kind = Request::Toggle{}; break;
    case 4: {
      Request::Extend extend;
      done =
          json::fields_from(members, "cmd", kExtendFields, [&](std::size_t, const json::Value& v) {
            return store(json::u32_from(v), extend.seconds);
          });
      request.kind = extend;
      break;
    }
    case 5: {
      Request::Set set;
      done =
          json::fields_from(members, "cmd", kSetFields, [&](std::size_t i, const json::Value& v) {
            return store(json::string_from(v), i == 0 ? set.key : set.value);
          });
      request.kind = std::move(set);
      break;
    }
    case 6: request.kind = Request::Quit{}; break;
    default: {
      Request::Hold hold;
      done =
          json::fields_from(members, "cmd", kHoldFields, [&](std::size_t i, const json::Value& v) {
            switch (i) {
              case 0: return store(json::string_from(v), hold.name);
              case 1: return store(json::string_from(v), hold.cwd);
              default: return store(json::u32_from(v), hold.pid);
            }
          });
      request.kind = std::move(hold);
      break;
    }
  }
  if (!done) return fail(std::move(done).error());
  return request;
}

void write_request_members(json::Writer& w, const Request& request) {
  w.key("cmd");
  w.string(request.cmd());
  if (const auto* on = std::get_if<Request::On>(&request.kind)) {
    w.key("length");
    switch (on->length.kind) {
      case Length::Kind::Default: w.string("default"); break;
      case Length::Kind::Forever: w.string("forever"); break;
      case Length::Kind::Seconds:
        w.begin_object();
        w.key("seconds");
        w.unsigned_number(on->length.seconds);
        w.end_object();
        break;
    }
  } else if (const auto* extend = std::get_if<Request::Extend>(&request.kind)) {
    w.key("seconds");
    w.unsigned_number(extend->seconds);
  } else if (const auto* set = std::get_if<Request::Set>(&request.kind)) {
    w.key("key");
    w.string(set->key);
    w.key("value");
    w.string(set->value);
  } else if (const auto* hold = std::get_if<Request::Hold>(&request.kind)) {
    w.key("name");
    w.string(hold->name);
    w.key("cwd");
    w.string(hold->cwd);
    w.key("pid");
    w.unsigned_number(hold->pid);
  }
}

}  // namespace

std::string_view Request::cmd() const {
  return kCmdNames[kind.index()];
}

void write_json(json::Writer& w, const Envelope& e) {
  w.begin_object();
  w.key("token");
  w.string(e.token);
  write_request_members(w, e.request);
  w.end_object();
}

void write_json(json::Writer& w, const Response& r) {
  w.begin_object();
  w.key("ok");
  w.boolean(r.ok);
  if (r.status) {
    w.key("status");
    write_json(w, *r.status);
  }
  if (r.error) {
    w.key("error");
    w.string(*r.error);
  }
  w.end_object();
}

std::string response_to_json(const Response& r) {
  return json::encode(r);
}

Result<Envelope, json::Error> read_json(json::Reader& r, std::type_identity<Envelope>) {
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
      if (token) return fail(r.error_at(r.key_end(), json::duplicate_field("token")));
      auto t = json::decode_string(r);
      if (!t) return fail(std::move(t).error());
      token = std::move(t).value();
      continue;
    }
    auto value = r.read_value();
    if (!value) return fail(std::move(value).error());
    rest.push_back(json::Member{std::move(**key), std::move(value).value()});
  }
  // Both are reported just after the closing brace; a missing token before
  // anything of the request is looked at.
  if (!token) return fail(r.error_at(r.offset(), json::missing_field("token")));
  auto request = request_from(rest);
  if (!request) return fail(r.error_at(r.offset(), std::move(request).error()));
  return Envelope{std::move(*token), std::move(request).value()};
}

Result<Response, json::Error> read_json(json::Reader& r, std::type_identity<Response>) {
  Response response;
  auto done = json::decode_struct(
      r, "struct Response", kResponseFields, [&](std::size_t i) -> Result<void, json::Error> {
        if (i == 0) {
          auto ok = json::decode_bool(r);
          if (!ok) return fail(std::move(ok).error());
          response.ok = *ok;
        } else if (i == 1) {
          auto status = json::decode_optional(r, [](json::Reader& inner) {
            return read_json(inner, std::type_identity<controller::Status>{});
          });
          if (!status) return fail(std::move(status).error());
          response.status = std::move(status).value();
        } else {
          auto error = json::decode_optional(r, json::decode_string);
          if (!error) return fail(std::move(error).error());
          response.error = std::move(error).value();
        }
        return {};
      });
  if (!done) return fail(std::move(done).error());
  return response;
}

Result<Request, std::string> read_request_from_value(const json::Value& v) {
  const auto* members = v.as_object();
  if (!members) return fail(json::invalid_type(v.unexpected(), "internally tagged enum Request"));
  return request_from(*members);
}

}  // namespace wl::ipc
