/*
 * Writes and reads the two messages of a held connection as JSON objects: the release event,
 * tagged by its "event" member, and the done report, tagged by "cmd" and carrying an outcome that
 * is itself tagged by "kind". Each reader checks the tag with decode_tagged first. The report's
 * other members are then read from the parsed rest through kReportFields, the same table the
 * writer uses, so member names stay the same in both directions.
 */
#include "ipc/hold_messages.h"

#include <array>
#include <tuple>

#include "json/fields.h"

namespace wl::ipc {

namespace {

constexpr std::array<std::string_view, 1> kEventNames = {"release"};
constexpr std::array<std::string_view, 1> kReportNames = {"done"};
// Listed in the order of Outcome's alternatives: Exited, Interrupted, Signaled.
constexpr std::array<std::string_view, 3> kOutcomeNames = {"exited", "interrupted", "signaled"};

constexpr std::tuple kReportFields{json::field<&HoldReport::outcome>("outcome")};

// fields_from reports a bare string; here it becomes a Data error with no position, since the
// members come from values already parsed, not from the stream.
json::Error unpositioned(std::string message) {
  json::Error e;
  e.category = json::Error::Category::Data;
  e.message = std::move(message);
  return e;
}

}  // namespace

// The members of the outcomes that have any, beside "kind". Found by the
// tagged reader and writer next to each outcome's type.
static constexpr auto json_fields(std::type_identity<Outcome::Exited>) {
  return std::tuple{json::field<&Outcome::Exited::code>("code")};
}
static constexpr auto json_fields(std::type_identity<Outcome::Signaled>) {
  return std::tuple{json::field<&Outcome::Signaled::name>("name")};
}

void write_json(json::Writer& w, HoldEvent) {
  w.begin_object();
  w.key("event");
  w.string("release");
  w.end_object();
}

void write_json(json::Writer& w, const Outcome& outcome) {
  w.begin_object();
  json::write_tagged_members(w, "kind", kOutcomeNames, outcome.kind);
  w.end_object();
}

void write_json(json::Writer& w, const HoldReport& report) {
  w.begin_object();
  w.key("cmd");
  w.string("done");
  json::write_members(w, report, kReportFields);
  w.end_object();
}

Result<Outcome, std::string> from_json_value(const json::Value& v, std::type_identity<Outcome>) {
  const auto* members = v.as_object();
  if (!members) return fail(json::invalid_type(v.unexpected(), "internally tagged enum Outcome"));
  auto kind = json::tagged_from<decltype(Outcome::kind)>(*members, "kind", kOutcomeNames);
  if (!kind) return fail(std::move(kind).error());
  Outcome outcome;
  outcome.kind = std::move(kind).value();
  return outcome;
}

Result<HoldEvent, json::Error> read_json(json::Reader& r, std::type_identity<HoldEvent>) {
  auto tagged = json::decode_tagged(r, "internally tagged enum HoldEvent", "event", kEventNames);
  if (!tagged) return fail(std::move(tagged).error());
  // With a single event name, a tag that passed decode_tagged can only be "release"; the members
  // beside it are not looked at.
  return HoldEvent::Release;
}

Result<HoldReport, json::Error> read_json(json::Reader& r, std::type_identity<HoldReport>) {
  auto tagged = json::decode_tagged(r, "internally tagged enum HoldReport", "cmd", kReportNames);
  if (!tagged) return fail(std::move(tagged).error());
  HoldReport report;
  auto done = json::fields_from(tagged->rest, "", kReportFields, report);
  if (!done) return fail(unpositioned(std::move(done).error()));
  return report;
}

}  // namespace wl::ipc
