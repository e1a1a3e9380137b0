#pragma once

// What the support folder keeps of an update's first start: the record an
// install at exit leaves for the next start to be watched (first-start.json)
// and the version whose new program could not start (failed-update.json),
// which is not installed again at exit.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/fd.h"
#include "common/program_files.h"
#include "common/result.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace wl::first_start {

inline constexpr std::string_view kPendingFile = "first-start.json";
inline constexpr std::string_view kFailedFile = "failed-update.json";

// first-start.json: {"version":"0.4.0","files":[…],"old":[…]}, the files in
// the order of ProgramFile, "" for an old file there was none of.
struct Pending {
  std::string version;
  std::vector<std::string> files;
  std::vector<std::string> old;

  bool operator==(const Pending&) const = default;
};

void write_json(json::Writer& w, const Pending& pending);
Result<Pending, json::Error> read_json(json::Reader& r, std::type_identity<Pending>);

// Writes first-start.json for an install at exit: the next start of these
// files is their first. The error is for the log.
Result<void> save_pending(const std::string& version, const ProgramFiles& files,
                          const ProgramFiles& old);

// The record in `text` when it describes an install of exactly `files`
// whose old files lie beside their targets under an install's names; none
// otherwise (another install's, or not a record at all).
std::optional<Pending> pending_for(std::string_view text, const ProgramFiles& files);

// The text of failed-update.json: {"version":"0.4.0"}.
std::string failed_record(const std::string& version);

// The version recorded as failed to start, if any.
std::optional<std::string> failed_version();

// At the program entry, before any module is loaded: when an install at
// exit left a first start of `files` to watch and no other start watches it,
// forks the guard over this process (guard.h). Nothing happens otherwise;
// nothing here stops the program from starting.
void watch_pending_start(const ProgramFiles& files);

// Tells a guard that watch_pending_start forked how this process ends by
// itself; call just before it exits. A no-op without one.
void note_exit(int code);

}  // namespace wl::first_start
