#include "first_start/record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "common/dir.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/identity.h"
#include "common/io_error.h"
#include "common/log.h"
#include "common/text.h"
#include "json/decode.h"
#include "json/fields.h"
#include "paths/paths.h"

namespace wl::first_start {

namespace {

constexpr char kLog[] = "wakelantern_lib::updater";
constexpr std::size_t kMaxRecord = 64 * 1024;

constexpr std::tuple kPendingFields{
    json::field<&Pending::version>("version"),
    json::field<&Pending::build>("build", json::Presence::Omitted),
    json::field<&Pending::files>("files"),
    json::field<&Pending::old>("old"),
};

struct Failed {
  std::string version;
};
constexpr std::tuple kFailedFields{json::field<&Failed::version>("version")};

void write_json(json::Writer& w, const Failed& f) {
  json::write_fields(w, f, kFailedFields);
}
Result<Failed, json::Error> read_json(json::Reader& r, std::type_identity<Failed>) {
  return json::read_fields<Failed>(r, "struct Failed", kFailedFields);
}

// This process's end of the exit note of its guard; -1 without one.
int g_exit_note = -1;

// Whether `old`, named in a record, can be the second name an install gave
// the old file of `target`.
bool old_copy_of(const std::string& old, const std::string& target, ProgramFile file) {
  if (old.empty()) return true;
  const std::string name = fs::name_of(old);
  return same_program_file(fs::join(fs::parent_of(old), fs::name_of(target)), target) &&
         name.starts_with("." + std::string(kProgramFileNames[file]) + ".old-") &&
         leftover_of(name, kProgramFileNames[file]).has_value();
}

// The record open at `fd` when it is a plain file of this user that no
// guard has decided yet: a guard removes the record before it lets go of
// its lock. Anything else (a link, another user's file, a file larger than
// any record) decides nothing.
std::optional<std::string> read_checked_record(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0 ||
      st.st_uid != ::geteuid() || static_cast<std::size_t>(st.st_size) > kMaxRecord)
    return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return std::nullopt;
  return text;
}

// The record at `path`, opened and locked for a guard; none while another
// guard holds it, or when it cannot be opened.
Result<Fd> lock_record(const std::string& path) {
  Fd record(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!record) return fail(format("cannot open {}: {}", path, errno_text(errno)));
  if (::flock(record.get(), LOCK_EX | LOCK_NB) != 0)
    return fail(errno == EWOULDBLOCK ? format("another start's guard holds {}", path)
                                     : format("cannot lock {}: {}", path, errno_text(errno)));
  return record;
}

Result<Started> start_locked(const Watch& watch, const Fd& record) {
  auto guard = Guard::prepare(watch);
  if (!guard) return fail(std::move(guard).error());
  int note[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, note) != 0)
    return fail(format("cannot make the guard's exit note: {}", errno_text(errno)));
  Fd ours(note[0]);
  Fd theirs(note[1]);
  auto pid = guard->start({record.get()}, theirs.get());
  if (!pid) return fail(std::move(pid).error());
  return Started{*pid, std::move(ours)};
}

// The exit note an update's restart left open across its exec into this
// program: a Unix stream socket that this very process made before the
// exec, the only kind whose peer has this process's id. Close-on-exec once
// found: the program's own children must not hold it.
Fd inherited_note() {
  Dir dir = open_dir("/proc/self/fd");
  if (!dir) return Fd();
  const int own = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || fd <= STDERR_FILENO || fd == own) continue;
    const int descriptor = static_cast<int>(fd);
    int domain = 0;
    int type = 0;
    ucred peer{};
    socklen_t size = sizeof domain;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX)
      continue;
    size = sizeof type;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
      continue;
    size = sizeof peer;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.pid != ::getpid() || peer.uid != ::geteuid())
      continue;
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    return Fd(descriptor);
  }
  return Fd();
}

// The version that the file at `path` (failed-update.json) records.
std::optional<std::string> recorded_failure(const std::string& path) {
  auto bytes = fs::read_plain_file(path);
  if (!bytes) return std::nullopt;
  auto failed = json::decode_text<Failed>(*bytes);
  if (!failed) return std::nullopt;
  return std::move(failed->version);
}

// The record in the support folder, when it is one of `files`, read as a
// start reads it: a record decides what may be removed.
std::optional<Pending> recorded_for(const ProgramFiles& files) {
  auto dir = paths::existing_support_dir();
  if (!dir) return std::nullopt;
  const std::string path = fs::join(*dir, kPendingFile);
  Fd record(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!record) return std::nullopt;
  auto text = read_checked_record(record.get());
  if (!text) return std::nullopt;
  return pending_for(*text, files);
}

}  // namespace

void write_json(json::Writer& w, const Pending& p) {
  json::write_fields(w, p, kPendingFields);
}
Result<Pending, json::Error> read_json(json::Reader& r, std::type_identity<Pending>) {
  return json::read_fields<Pending>(r, "struct Pending", kPendingFields);
}
std::string failed_record(const std::string& version) {
  return json::encode(Failed{version});
}

std::string build_text(const BuildId& build) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(build.size() * 2);
  for (std::uint8_t byte : build) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

std::optional<BuildId> build_from_text(std::string_view text) {
  BuildId build{};
  if (text.size() != build.size() * 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < build.size(); ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    build[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return build;
}

Pending pending_record(const std::string& version, const BuildId& build, const ProgramFiles& files,
                       const ProgramFiles& old) {
  return Pending{
      version, build_text(build), {files.begin(), files.end()}, {old.begin(), old.end()}};
}

Result<void> save_pending(const std::string& path, const Pending& record) {
  auto saved = fs::replace_file(path, json::encode(record), fs::Durability::SurvivesPowerLoss,
                                fs::Links::ReplaceName, fs::NewFile::Private);
  if (!saved) return fail(saved.error().text);
  return {};
}

std::optional<Pending> pending_for(std::string_view text, const ProgramFiles& files) {
  auto record = json::decode_text<Pending>(text);
  if (!record || record->files.size() != files.size() || record->old.size() != files.size())
    return std::nullopt;
  bool any_old = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!same_program_file(record->files[i], files[i]) ||
        !old_copy_of(record->old[i], files[i], static_cast<ProgramFile>(i)))
      return std::nullopt;
    any_old = any_old || !record->old[i].empty();
  }
  if (!any_old) return std::nullopt;
  // Whatever is done with them is done to the files as this start found
  // them: the record's spelling of a folder may lead elsewhere by now (a
  // link changed since).
  for (std::size_t i = 0; i < files.size(); ++i) {
    record->files[i] = files[i];
    if (!record->old[i].empty())
      record->old[i] = fs::join(fs::parent_of(files[i]), fs::name_of(record->old[i]));
  }
  return std::move(record).value();
}

Judgement judge_pending(std::string_view text, const ProgramFiles& files, const BuildId& build,
                        std::string_view version) {
  Judgement judged;
  auto record = pending_for(text, files);
  if (!record) return judged;
  judged.record = std::move(*record);
  const Pending& r = judged.record;
  judged.verdict = Judgement::Verdict::Stale;
  // Builds differ between versions, and between two builds of one.
  if (r.build ? *r.build != build_text(build) : r.version != version) {
    judged.why = "this program is another build";
    return judged;
  }
  for (const auto& old : r.old) {
    if (old.empty()) continue;
    struct stat st {};
    Fd copy(open_own_file(old.c_str(), st));
    if (!copy) {
      judged.why = format("its old copy {} is gone", old);
      return judged;
    }
  }
  judged.verdict = Judgement::Verdict::Watch;
  return judged;
}

std::vector<AddedFile> files_added_by_pending(const ProgramFiles& files) {
  std::vector<AddedFile> added;
  auto record = recorded_for(files);
  if (!record || !record->build) return added;
  const auto build = build_from_text(*record->build);
  if (!build) return added;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (record->old[i].empty()) added.push_back({record->files[i], *build});
  return added;
}

std::vector<std::string> copies_awaiting_first_start(const ProgramFiles& files) {
  std::vector<std::string> copies;
  if (auto record = recorded_for(files))
    for (auto& old : record->old)
      if (!old.empty()) copies.push_back(std::move(old));
  return copies;
}

std::size_t remove_unfinished_records(std::chrono::seconds age) {
  auto dir = paths::existing_support_dir();
  if (!dir) return 0;
  Dir folder = open_dir(dir->c_str());
  if (!folder) return 0;
  const auto before = std::chrono::system_clock::now() - age;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    if (!fs::is_temporary_of(entry->d_name, kPendingFile)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(folder.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (changed < before && ::unlinkat(::dirfd(folder.get()), entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

std::optional<std::string> failed_version() {
  auto dir = paths::existing_support_dir();
  if (!dir) return std::nullopt;
  return recorded_failure(fs::join(*dir, kFailedFile));
}

void forget_failure(const std::string& path, std::string_view version) {
  if (recorded_failure(path) == version) ::unlink(path.c_str());
}

Result<Started> start_guard(const Watch& watch) {
  auto record = lock_record(watch.pending);
  if (!record) return fail(std::move(record).error());
  if (!read_checked_record(record->get()))
    return fail(format("{} is no longer a record of this user", watch.pending));
  return start_locked(watch, *record);
}

void watch_pending_start(const std::optional<ProgramFiles>& found) {
  Fd inherited = inherited_note();
  auto dir = paths::existing_support_dir();
  if (!found || !dir) {
    if (inherited) g_exit_note = inherited.release();
    return;
  }
  const ProgramFiles& files = *found;
  const std::string path = fs::join(*dir, kPendingFile);
  auto record = lock_record(path);
  if (!record) {
    // Held: the guard of an update's restart watches this very start, or
    // another start is the one watched.
    if (inherited) g_exit_note = inherited.release();
    return;
  }
  auto text = read_checked_record(record->get());
  if (!text) return;
  auto judged = judge_pending(*text, files, own_build(), identity::kVersion);
  switch (judged.verdict) {
    case Judgement::Verdict::NotOurs: return;
    case Judgement::Verdict::Stale: {
      // An install that has written its record and not yet renamed its
      // files holds the program's lock: its record is no stale one.
      const auto lock = ProgramLock::try_take(files[kExecutable]);
      if (!lock) return;
      // Nothing would be put back from it, and its old copies need not wait.
      ::unlink(path.c_str());
      log::warn(kLog,
                format("the update to Wakelantern {} is not watched: {}; its record is removed",
                       judged.record.version, judged.why));
      return;
    }
    case Judgement::Verdict::Watch: break;
  }
  Watch watch;
  for (std::size_t i = 0; i < files.size(); ++i) {
    watch.targets[i] = judged.record.files[i];
    watch.old[i] = judged.record.old[i];
  }
  watch.version = judged.record.version;
  watch.socket = fs::join(*dir, paths::kSocketFile);
  watch.failed = fs::join(*dir, kFailedFile);
  watch.pending = path;
  // A guard records the version before it changes any file: one cut short
  // after that had decided, and this start finishes its undo rather than
  // try the version again.
  if (recorded_failure(watch.failed) == watch.version) {
    if (auto guard = Guard::prepare(watch)) guard->undo_here();
  }
  if (auto started = start_locked(watch, *record)) g_exit_note = started->note.release();
}

void note_exit(int code) {
  if (g_exit_note < 0) return;
  const unsigned char byte = code == 0 ? 0 : 1;
  // The guard may be gone: it was done once the program answered.
  (void)::send(g_exit_note, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace wl::first_start
