#include "ipc/hold_messages.h"

#include <array>

#include "json/decode.h"

namespace wl::ipc {

namespace {

constexpr std::array<std::string_view, 1> kEventNames = {"release"};
constexpr std::array<std::string_view, 1> kReportNames = {"done"};
constexpr std::array<std::string_view, 3> kOutcomeNames = {"exited", "interrupted", "signaled"};
constexpr std::array<json::Field, 1> kReportFields = {{{"outcome"}}};
constexpr std::array<json::Field, 1> kExitedFields = {{{"code"}}};
constexpr std::array<json::Field, 1> kSignaledFields = {{{"name"}}};

Result<Outcome, std::string> outcome_from(const json::Value& v) {
  const auto* members = v.as_object();
  if (!members) return fail(json::invalid_type(v.unexpected(), "internally tagged enum Outcome"));
  auto kind = json::tag_from(*members, "kind", kOutcomeNames);
  if (!kind) return fail(std::move(kind).error());
  Result<void, std::string> done;
  Outcome outcome;
  if (*kind == 0) {
    Outcome::Exited exited{};
    done =
        json::fields_from(*members, "kind", kExitedFields,
                          [&](std::size_t, const json::Value& code) -> Result<void, std::string> {
                            auto c = json::i32_from(code);
                            if (!c) return fail(std::move(c).error());
                            exited.code = *c;
                            return {};
                          });
    outcome.kind = exited;
  } else if (*kind == 1) {
    outcome.kind = Outcome::Interrupted{};
  } else {
    Outcome::Signaled signaled;
    done =
        json::fields_from(*members, "kind", kSignaledFields,
                          [&](std::size_t, const json::Value& name) -> Result<void, std::string> {
                            auto n = json::string_from(name);
                            if (!n) return fail(std::move(n).error());
                            signaled.name = std::move(n).value();
                            return {};
                          });
    outcome.kind = std::move(signaled);
  }
  if (!done) return fail(std::move(done).error());
  return outcome;
}

json::Error unpositioned(std::string message) {
  json::Error e;
  e.category = json::Error::Category::Data;
  e.message = std::move(message);
  return e;
}

}  // namespace

void write_json(json::Writer& w, HoldEvent) {
  w.begin_object();
  w.key("event");
  w.string("release");
  w.end_object();
}

void write_json(json::Writer& w, const Outcome& outcome) {
  w.begin_object();
  w.key("kind");
  w.string(kOutcomeNames[outcome.kind.index()]);
  if (const auto* exited = std::get_if<Outcome::Exited>(&outcome.kind)) {
    w.key("code");
    w.signed_number(exited->code);
  } else if (const auto* signaled = std::get_if<Outcome::Signaled>(&outcome.kind)) {
    w.key("name");
    w.string(signaled->name);
  }
  w.end_object();
}

void write_json(json::Writer& w, const HoldReport& report) {
  w.begin_object();
  w.key("cmd");
  w.string("done");
  w.key("outcome");
  write_json(w, report.outcome);
  w.end_object();
}

Result<HoldEvent, json::Error> read_json(json::Reader& r, std::type_identity<HoldEvent>) {
  auto tagged = json::decode_tagged(r, "internally tagged enum HoldEvent", "event", kEventNames);
  if (!tagged) return fail(std::move(tagged).error());
  return HoldEvent::Release;
}

Result<HoldReport, json::Error> read_json(json::Reader& r, std::type_identity<HoldReport>) {
  auto tagged = json::decode_tagged(r, "internally tagged enum HoldReport", "cmd", kReportNames);
  if (!tagged) return fail(std::move(tagged).error());
  HoldReport report;
  auto done =
      json::fields_from(tagged->rest, "", kReportFields,
                        [&](std::size_t, const json::Value& v) -> Result<void, std::string> {
                          auto outcome = outcome_from(v);
                          if (!outcome) return fail(std::move(outcome).error());
                          report.outcome = std::move(outcome).value();
                          return {};
                        });
  if (!done) return fail(unpositioned(std::move(done).error()));
  return report;
}

}  // namespace wl::ipc
