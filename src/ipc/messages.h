#pragma once

// The control channel's request and reply: the Envelope a client writes (the
// control token and one Request), and the Response the application answers.
// Each travels as one compact JSON line (line.h). The page sends the same
// Request, without the token, as a value already parsed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/result.h"
#include "controller/status.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace wl::ipc {

// How long an "on" request keeps the machine awake: the stored default
// length, no time limit, or a number of seconds.
struct Length {
  enum class Kind { Default, Forever, Seconds };
  Kind kind = Kind::Default;
  std::uint32_t seconds = 0;  // only for Kind::Seconds

  static Length stored_default() { return {}; }
  static Length forever() { return {Kind::Forever, 0}; }
  static Length of_seconds(std::uint32_t s) { return {Kind::Seconds, s}; }

  bool operator==(const Length&) const = default;
};

// A control request, tagged by its `cmd` text:
//   Request{Request::On{Length::of_seconds(5400)}}
//   if (auto* hold = std::get_if<Request::Hold>(&request.kind)) ...
struct Request {
  struct Status {
    bool operator==(const Status&) const = default;
  };
  struct On {
    Length length;
    bool operator==(const On&) const = default;
  };
  struct Off {
    bool operator==(const Off&) const = default;
  };
  struct Toggle {
    bool operator==(const Toggle&) const = default;
  };
  struct Extend {
    std::uint32_t seconds = 0;
    bool operator==(const Extend&) const = default;
  };
  struct Set {
    std::string key;
    std::string value;
    bool operator==(const Set&) const = default;
  };
  struct Quit {
    bool operator==(const Quit&) const = default;
  };
  // A wrapped command: its label, home-relative working folder and the
  // wrapper's process id.
  struct Hold {
    std::string name;
    std::string cwd;
    std::uint32_t pid = 0;
    bool operator==(const Hold&) const = default;
  };

  std::variant<Status, On, Off, Toggle, Extend, Set, Quit, Hold> kind;

  // The `cmd` text: "status", "on", "off", "toggle", "extend", "set", "quit"
  // or "hold".
  std::string_view cmd() const;

  bool operator==(const Request&) const = default;
};

struct Envelope {
  std::string token;
  Request request;
  bool operator==(const Envelope&) const = default;
};

// The server answers ok with a status, or not ok with an error; members
// that are absent are left out of the JSON, never written as null.
struct Response {
  bool ok = false;
  std::optional<controller::Status> status;
  std::optional<std::string> error;
  bool operator==(const Response&) const = default;
};

// The compact JSON of a reply without a line feed (the command line's
// --json output).
std::string response_to_json(const Response& r);

// The page's form: an object with the request's members (a `token` member
// is ignored like any other unknown one). Errors carry no position.
Result<Request, std::string> from_json_value(const json::Value& v, std::type_identity<Request>);

// A length as "default", "forever" or {"seconds":n}; read from a parsed
// value, as a request's members are.
void write_json(json::Writer& w, const Length& length);
Result<Length, std::string> from_json_value(const json::Value& v, std::type_identity<Length>);

void write_json(json::Writer& w, const Envelope& e);
void write_json(json::Writer& w, const Response& r);
Result<Envelope, json::Error> read_json(json::Reader& r, std::type_identity<Envelope>);
Result<Response, json::Error> read_json(json::Reader& r, std::type_identity<Response>);

}  // namespace wl::ipc
