#pragma once

// The two further messages of a held connection, one JSON line each: the
// application's release event ({"event":"release"}) and the wrapper's done
// report carrying how the wrapped command ended.

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "common/result.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace wl::ipc {

// Application to wrapper: drop the keep-awake hold of your own.
enum class HoldEvent { Release };

// How a wrapped command ended.
struct Outcome {
  struct Exited {
    std::int32_t code;
    bool operator==(const Exited&) const = default;
  };
  // The user interrupted it from the terminal.
  struct Interrupted {
    bool operator==(const Interrupted&) const = default;
  };
  struct Signaled {
    std::string name;  // "SIGTERM"
    bool operator==(const Signaled&) const = default;
  };

  std::variant<Exited, Interrupted, Signaled> kind;

  bool operator==(const Outcome&) const = default;
};

// Wrapper to application: the command has ended ({"cmd":"done",...}, the
// only report there is).
struct HoldReport {
  Outcome outcome;
  bool operator==(const HoldReport&) const = default;
};

void write_json(json::Writer& w, HoldEvent e);
void write_json(json::Writer& w, const HoldReport& report);
void write_json(json::Writer& w, const Outcome& outcome);
// The outcome inside a report, read from the report's parsed members.
Result<Outcome, std::string> from_json_value(const json::Value& v, std::type_identity<Outcome>);

// Errors about the line's own object (its type, its tag) carry a position;
// errors inside the report's members do not.
Result<HoldEvent, json::Error> read_json(json::Reader& r, std::type_identity<HoldEvent>);
Result<HoldReport, json::Error> read_json(json::Reader& r, std::type_identity<HoldReport>);

}  // namespace wl::ipc
