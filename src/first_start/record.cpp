#include "first_start/record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

#include "common/file.h"
#include "common/fs.h"
#include "common/text.h"
#include "first_start/guard.h"
#include "json/decode.h"
#include "json/fields.h"
#include "paths/paths.h"

namespace wl::first_start {

namespace {

constexpr std::size_t kMaxRecord = 64 * 1024;

constexpr std::tuple kPendingFields{
    json::field<&Pending::version>("version"),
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

// The write end of the socket to the guard of this start; -1 without one.
int g_exit_note = -1;

// Whether `old`, named in a record, can be the second name an install gave
// the old file of `target`.
bool old_copy_of(const std::string& old, const std::string& target, ProgramFile file) {
  if (old.empty()) return true;
  const std::string name = fs::name_of(old);
  return fs::parent_of(old) == fs::parent_of(target) &&
         name.starts_with("." + std::string(kProgramFileNames[file]) + ".old-") &&
         leftover_of(name, kProgramFileNames[file]).has_value();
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

Result<void> save_pending(const std::string& version, const ProgramFiles& files,
                          const ProgramFiles& old) {
  auto path = paths::ensure_support_file(kPendingFile);
  if (!path) return fail(path.error().text);
  Pending record{version, {files.begin(), files.end()}, {old.begin(), old.end()}};
  auto saved = fs::replace_file(*path, json::encode(record), fs::Durability::SurvivesPowerLoss,
                                fs::Links::ReplaceName);
  if (!saved) return fail(saved.error().text);
  return {};
}

std::optional<Pending> pending_for(std::string_view text, const ProgramFiles& files) {
  auto record = json::decode_text<Pending>(text);
  if (!record || record->files.size() != files.size() || record->old.size() != files.size())
    return std::nullopt;
  bool any_old = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (record->files[i] != files[i] ||
        !old_copy_of(record->old[i], files[i], static_cast<ProgramFile>(i)))
      return std::nullopt;
    any_old = any_old || !record->old[i].empty();
  }
  if (!any_old) return std::nullopt;
  return std::move(record).value();
}

std::optional<std::string> failed_version() {
  auto dir = paths::existing_support_dir();
  if (!dir) return std::nullopt;
  auto bytes = fs::read_plain_file(fs::join(*dir, kFailedFile));
  if (!bytes) return std::nullopt;
  auto failed = json::decode_text<Failed>(*bytes);
  if (!failed) return std::nullopt;
  return std::move(failed->version);
}

void watch_pending_start(const ProgramFiles& files) {
  auto dir = paths::existing_support_dir();
  if (!dir) return;
  const std::string path = fs::join(*dir, kPendingFile);
  Fd record(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!record) return;
  // One guard per first start: a second start at the same time (it hands
  // over, or takes over) is not watched.
  if (::flock(record.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat st {};
  // Decided by a guard while this start waited for nothing: a guard removes
  // the record before it lets go of it.
  if (::fstat(record.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0 ||
      st.st_uid != ::geteuid() || static_cast<std::size_t>(st.st_size) > kMaxRecord)
    return;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (::pread(record.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return;
  auto pending = pending_for(text, files);
  if (!pending) return;

  Watch watch;
  for (std::size_t i = 0; i < files.size(); ++i) {
    watch.targets[i] = pending->files[i];
    watch.old[i] = pending->old[i];
  }
  watch.version = pending->version;
  watch.socket = fs::join(*dir, paths::kSocketFile);
  watch.failed = fs::join(*dir, kFailedFile);
  watch.pending = path;
  auto guard = Guard::prepare(watch);
  if (!guard) return;
  int note[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, note) != 0) return;
  Fd ours(note[0]);
  Fd theirs(note[1]);
  if (guard->start({record.get()}, theirs.get())) g_exit_note = ours.release();
}

void note_exit(int code) {
  if (g_exit_note < 0) return;
  const unsigned char byte = code == 0 ? 0 : 1;
  // The guard may be gone: it was done once the program answered.
  (void)::send(g_exit_note, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace wl::first_start
