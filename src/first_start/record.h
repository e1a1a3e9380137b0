#pragma once

// What the support folder keeps of an update's first start: the record that
// an install writes before its first rename, so that the next start of the
// new files is watched whatever happens in between (first-start.json), and
// the version whose new program could not start (failed-update.json), which
// is not installed again at exit. README, "How an update is undone", has the
// whole life of these files.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/build_id.h"
#include "common/fd.h"
#include "common/program_files.h"
#include "common/result.h"
#include "first_start/guard.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace wl::first_start {

inline constexpr std::string_view kPendingFile = "first-start.json";
inline constexpr std::string_view kFailedFile = "failed-update.json";

// first-start.json: {"version":"0.4.0","build":"…","files":[…],"old":[…]},
// the files in the order of ProgramFile, "" for an old file there was none
// of. `build` is the new files' build identity in hex; records of earlier
// installs have none and are judged by their version.
struct Pending {
  std::string version;
  std::optional<std::string> build;
  std::vector<std::string> files;
  std::vector<std::string> old;

  bool operator==(const Pending&) const = default;
};

void write_json(json::Writer& w, const Pending& pending);
Result<Pending, json::Error> read_json(json::Reader& r, std::type_identity<Pending>);

// A build identity as the record writes it: 64 lower-case hex digits; and
// read back, none for any other text.
std::string build_text(const BuildId& build);
std::optional<BuildId> build_from_text(std::string_view text);

// The record of an install about to put `files` in place, its old files
// kept as `old`.
Pending pending_record(const std::string& version, const BuildId& build, const ProgramFiles& files,
                       const ProgramFiles& old);

// Writes the record at `path`, a file of this user only, atomically and on
// disk before it returns. The error is for the log.
Result<void> save_pending(const std::string& path, const Pending& record);

// The record in `text` when it describes an install of exactly `files`
// whose old files lie beside their targets under an install's names; none
// otherwise (another install's, or not a record at all). Its paths are
// spelt as `files` spells them, whatever the record wrote: folders are
// compared by identity, and what is done is done to the files found.
std::optional<Pending> pending_for(std::string_view text, const ProgramFiles& files);

// What a start of `files`, of build `build` and version `version`, makes of
// the record in `text`. It looks at the disk: each old copy must still be a
// regular file of this user.
struct Judgement {
  enum class Verdict {
    NotOurs,  // not a record of these files: left alone
    Stale,    // of another build, or its old copies are gone: removed, `why` logged
    Watch,    // this start is the new files' first
  };
  Verdict verdict = Verdict::NotOurs;
  std::string why;
  Pending record;
};
Judgement judge_pending(std::string_view text, const ProgramFiles& files, const BuildId& build,
                        std::string_view version);

// The files that the install recorded in the support folder added to
// `files` where there were none, with the build it brought: a start of an
// older build may remove them (settle_program) should the install, or its
// undo, have been cut short. Only a record that is a regular file of this
// user counts, never one reached through a link.
std::vector<AddedFile> files_added_by_pending(const ProgramFiles& files);

// The old copies that the record in the support folder keeps for a first
// start of `files` that has not answered yet: nothing may remove them until
// it has.
std::vector<std::string> copies_awaiting_first_start(const ProgramFiles& files);

// Removes the temporary files (.first-start.json.<random>) that writes of
// the record cut short by a crash left in the support folder; gives how
// many went. Only those older than `age`: a write under way must not lose
// its file, and even a slow one is done within seconds.
inline constexpr std::chrono::minutes kUnfinishedRecordAge{10};
std::size_t remove_unfinished_records(std::chrono::seconds age = kUnfinishedRecordAge);

// The text of failed-update.json: {"version":"0.4.0"}.
std::string failed_record(const std::string& version);

// The version recorded as failed to start, if any.
std::optional<std::string> failed_version();

// Removes failed-update.json at `path` when it records `version`: an
// install of that version, asked for anew, is watched anew. A start of a
// version recorded as failed whose record still stands is not watched but
// undone (a guard cut short after it had decided).
void forget_failure(const std::string& path, std::string_view version);

// A guard started over this process, and this process's end of its exit
// note (see note_exit).
struct Started {
  pid_t guard = -1;
  Fd note;
};

// Forks the guard of `watch` over this process while it holds the lock of
// the record at `watch.pending` (none while another start's guard holds
// it: that start is the one watched). The guard keeps the lock until it has
// decided.
Result<Started> start_guard(const Watch& watch);

// At the program entry, before any module is loaded: when the record says
// that this start of `files` (none when they cannot be found) is the new
// files' first and no other guard watches it, forks the guard over this
// process (guard.h); removes a stale record, saying why in the log. A program that an update's
// restart started in place of the old one is watched by the guard the old program forked: this
// start takes over its exit note. Nothing here stops the program from starting.
void watch_pending_start(const std::optional<ProgramFiles>& files);

// Tells the guard of this start how this process ends by itself; call just
// before it exits. A no-op without one.
void note_exit(int code);

}  // namespace wl::first_start
