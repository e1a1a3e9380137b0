#include "controller/status.h"

#include <array>

#include "json/decode.h"

namespace wl::controller {

namespace {

using Done = Result<void, json::Error>;

template <class T>
Done store(Result<T, json::Error> decoded, T& into) {
  if (!decoded) return fail(std::move(decoded).error());
  into = std::move(decoded).value();
  return {};
}

template <class T>
Result<T, json::Error> read_record(json::Reader& r) {
  return read_json(r, std::type_identity<T>{});
}

constexpr std::array<json::Field, 10> kStatusFields = {{
    {"active", true},
    {"session", true},
    {"forever", true},
    {"remainingSeconds", false},
    {"totalSeconds", false},
    {"endsAt", false},
    {"commands", true},
    {"startAtLogin", true},
    {"settings", true},
    {"update", false},
}};

constexpr std::array<json::Field, 6> kCommandFields = {{
    {"id", true},
    {"name", true},
    {"cwd", true},
    {"pid", true},
    {"startedAt", true},
    {"elapsedSeconds", true},
}};

constexpr std::array<json::Field, 7> kUpdateFields = {{
    {"version", true},
    {"notes", false},
    {"dismissed", true},
    {"ready", true},
    {"installing", true},
    {"progress", false},
    {"error", false},
}};

}  // namespace

void write_json(json::Writer& w, const CommandStatus& c) {
  w.begin_object();
  w.key("id");
  w.unsigned_number(c.id);
  w.key("name");
  w.string(c.name);
  w.key("cwd");
  w.string(c.cwd);
  w.key("pid");
  w.unsigned_number(c.pid);
  w.key("startedAt");
  w.unsigned_number(c.started_at);
  w.key("elapsedSeconds");
  w.unsigned_number(c.elapsed_seconds);
  w.end_object();
}

void write_json(json::Writer& w, const UpdateStatus& u) {
  w.begin_object();
  w.key("version");
  w.string(u.version);
  w.key("notes");
  w.string_or_null(u.notes);
  w.key("dismissed");
  w.boolean(u.dismissed);
  w.key("ready");
  w.boolean(u.ready);
  w.key("installing");
  w.boolean(u.installing);
  w.key("progress");
  w.unsigned_or_null(u.progress);
  w.key("error");
  w.string_or_null(u.error);
  w.end_object();
}

void write_json(json::Writer& w, const Status& s) {
  w.begin_object();
  w.key("active");
  w.boolean(s.active);
  w.key("session");
  w.boolean(s.session);
  w.key("forever");
  w.boolean(s.forever);
  w.key("remainingSeconds");
  w.unsigned_or_null(s.remaining_seconds);
  w.key("totalSeconds");
  w.unsigned_or_null(s.total_seconds);
  w.key("endsAt");
  w.unsigned_or_null(s.ends_at);
  w.key("commands");
  w.begin_array();
  for (const CommandStatus& c : s.commands) write_json(w, c);
  w.end_array();
  w.key("startAtLogin");
  w.boolean(s.start_at_login);
  w.key("settings");
  write_json(w, s.settings);
  w.key("update");
  if (s.update) {
    write_json(w, *s.update);
  } else {
    w.null();
  }
  w.end_object();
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
  CommandStatus c;
  auto done = json::decode_struct(r, "struct CommandStatus", kCommandFields, [&](std::size_t i) {
    switch (i) {
      case 0: return store(json::decode_u32(r), c.id);
      case 1: return store(json::decode_string(r), c.name);
      case 2: return store(json::decode_string(r), c.cwd);
      case 3: return store(json::decode_u32(r), c.pid);
      case 4: return store(json::decode_u64(r), c.started_at);
      default: return store(json::decode_u32(r), c.elapsed_seconds);
    }
  });
  if (!done) return fail(std::move(done).error());
  return c;
}

Result<UpdateStatus, json::Error> read_json(json::Reader& r, std::type_identity<UpdateStatus>) {
  UpdateStatus u;
  auto done = json::decode_struct(r, "struct UpdateStatus", kUpdateFields, [&](std::size_t i) {
    switch (i) {
      case 0: return store(json::decode_string(r), u.version);
      case 1: return store(json::decode_optional(r, json::decode_string), u.notes);
      case 2: return store(json::decode_bool(r), u.dismissed);
      case 3: return store(json::decode_bool(r), u.ready);
      case 4: return store(json::decode_bool(r), u.installing);
      case 5: return store(json::decode_optional(r, json::decode_u8), u.progress);
      default: return store(json::decode_optional(r, json::decode_string), u.error);
    }
  });
  if (!done) return fail(std::move(done).error());
  return u;
}

Result<Status, json::Error> read_json(json::Reader& r, std::type_identity<Status>) {
  Status s;
  auto done = json::decode_struct(r, "struct Status", kStatusFields, [&](std::size_t i) -> Done {
    switch (i) {
      case 0: return store(json::decode_bool(r), s.active);
      case 1: return store(json::decode_bool(r), s.session);
      case 2: return store(json::decode_bool(r), s.forever);
      case 3: return store(json::decode_optional(r, json::decode_u32), s.remaining_seconds);
      case 4: return store(json::decode_optional(r, json::decode_u32), s.total_seconds);
      case 5: return store(json::decode_optional(r, json::decode_u64), s.ends_at);
      case 6:
        return json::decode_sequence(r, [&](json::Reader& item) -> Done {
          auto c = read_record<CommandStatus>(item);
          if (!c) return fail(std::move(c).error());
          s.commands.push_back(std::move(c).value());
          return {};
        });
      case 7: return store(json::decode_bool(r), s.start_at_login);
      case 8: return store(read_record<Settings>(r), s.settings);
      default: return store(json::decode_optional(r, read_record<UpdateStatus>), s.update);
    }
  });
  if (!done) return fail(std::move(done).error());
  return s;
}

Result<Status> read_status(std::string_view text) {
  auto s = json::decode_text<Status>(text);
  if (!s) return fail(s.error().text());
  return std::move(s).value();
}

}  // namespace wl::controller
