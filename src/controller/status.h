#pragma once

// Status, CommandStatus, UpdateStatus: snapshots of what the running
// application is doing, for the page, the tray and the command line. Plain
// values that own their texts; equal when every field is equal, which is how
// the status monitor tells that something changed.
//
// Written as compact JSON with every key present (an empty optional is
// null), keys in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.h"
#include "controller/settings.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace wl::controller {

struct CommandStatus {
  std::uint32_t id = 0;
  std::string name;
  std::string cwd;  // home-relative
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;  // Unix seconds
  std::uint32_t elapsed_seconds = 0;

  bool operator==(const CommandStatus&) const = default;
};

struct UpdateStatus {
  std::string version;
  std::optional<std::string> notes;
  bool dismissed = false;
  bool ready = false;
  bool installing = false;
  std::optional<std::uint8_t> progress;  // percent
  std::optional<std::string> error;

  bool operator==(const UpdateStatus&) const = default;
};

struct Status {
  bool active = false;
  bool session = false;
  bool forever = false;
  std::optional<std::uint32_t> remaining_seconds;
  std::optional<std::uint32_t> total_seconds;
  std::optional<std::uint64_t> ends_at;  // Unix seconds
  std::vector<CommandStatus> commands;
  bool start_at_login = false;
  Settings settings;
  std::optional<UpdateStatus> update;

  bool operator==(const Status&) const = default;
};

std::string status_to_json(const Status& s);
std::string command_status_to_json(const CommandStatus& c);
std::string update_status_to_json(const UpdateStatus& u);

// One Status object and nothing but white space around it. Any error fails
// the whole read; the message is the reader's.
Result<Status> read_status(std::string_view text);

void write_json(json::Writer& w, const Status& s);
void write_json(json::Writer& w, const CommandStatus& c);
void write_json(json::Writer& w, const UpdateStatus& u);

Result<Status, json::Error> read_json(json::Reader& r, std::type_identity<Status>);
Result<CommandStatus, json::Error> read_json(json::Reader& r, std::type_identity<CommandStatus>);
Result<UpdateStatus, json::Error> read_json(json::Reader& r, std::type_identity<UpdateStatus>);

}  // namespace wl::controller
