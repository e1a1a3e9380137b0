/*
 * Converts the three status records to and from JSON, each through one field table shared by
 * write_fields and read_fields, so the keys written and the keys read come from the same list. A
 * Status's commands, settings and update go through their own types' write_json and read_json. The
 * *_to_json helpers encode compactly, and read_status decodes a whole Status from text.
 */
#include "controller/status.h"

#include <tuple>

#include "json/fields.h"

namespace wl::controller {

namespace {

using enum json::Presence;

// No field is marked Defaulted, so a CommandStatus read from text must carry all six keys.
constexpr std::tuple kCommandFields{
    json::field<&CommandStatus::id>("id"),
    json::field<&CommandStatus::name>("name"),
    json::field<&CommandStatus::cwd>("cwd"),
    json::field<&CommandStatus::pid>("pid"),
    json::field<&CommandStatus::started_at>("startedAt"),
    json::field<&CommandStatus::elapsed_seconds>("elapsedSeconds"),
};

// Only notes, progress and error may be absent when read; version and the three flags must appear.
constexpr std::tuple kUpdateFields{
    json::field<&UpdateStatus::version>("version"),
    json::field<&UpdateStatus::notes>("notes", Defaulted),
    json::field<&UpdateStatus::dismissed>("dismissed"),
    json::field<&UpdateStatus::ready>("ready"),
    json::field<&UpdateStatus::installing>("installing"),
    json::field<&UpdateStatus::progress>("progress", Defaulted),
    json::field<&UpdateStatus::error>("error", Defaulted),
};

// Only the four optional fields are Defaulted: read text without update gets none, while text
// without commands or settings fails.
constexpr std::tuple kStatusFields{
    json::field<&Status::active>("active"),
    json::field<&Status::session>("session"),
    json::field<&Status::forever>("forever"),
    json::field<&Status::remaining_seconds>("remainingSeconds", Defaulted),
    json::field<&Status::total_seconds>("totalSeconds", Defaulted),
    json::field<&Status::ends_at>("endsAt", Defaulted),
    json::field<&Status::commands>("commands"),
    json::field<&Status::start_at_login>("startAtLogin"),
    json::field<&Status::settings>("settings"),
    json::field<&Status::update>("update", Defaulted),
};

}  // namespace

void write_json(json::Writer& w, const CommandStatus& c) {
  json::write_fields(w, c, kCommandFields);
}

void write_json(json::Writer& w, const UpdateStatus& u) {
  json::write_fields(w, u, kUpdateFields);
}

void write_json(json::Writer& w, const Status& s) {
  json::write_fields(w, s, kStatusFields);
}

std::string status_to_json(const Status& s) {
  return json::encode(s);
}
std::string command_status_to_json(const CommandStatus& c) {
  return json::encode(c);
}
std::string update_status_to_json(const UpdateStatus& u) {
  return json::encode(u);
}

Result<CommandStatus, json::Error> read_json(json::Reader& r, std::type_identity<CommandStatus>) {
  return json::read_fields<CommandStatus>(r, "struct CommandStatus", kCommandFields);
}

Result<UpdateStatus, json::Error> read_json(json::Reader& r, std::type_identity<UpdateStatus>) {
  return json::read_fields<UpdateStatus>(r, "struct UpdateStatus", kUpdateFields);
}

// The nested commands, settings and update are read by the read_json overloads above and in
// settings.cpp.
Result<Status, json::Error> read_json(json::Reader& r, std::type_identity<Status>) {
  return json::read_fields<Status>(r, "struct Status", kStatusFields);
}

Result<Status> read_status(std::string_view text) {
  return json::decode_text_or_message<Status>(text);
}

}  // namespace wl::controller
