// Loading, changing and saving settings.json.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/fd.h"
#include "common/fs.h"
#include "common/io_error.h"
#include "common/text.h"
#include "common/utf8.h"
#include "controller/controller.h"
#include "duration/duration.h"
#include "paths/paths.h"

namespace wl::controller {

namespace {

constexpr const char* kDefaultHotkey = "Ctrl+Alt+C";
// Symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

// The bytes of a plain file, or none when it is missing, unreadable or
// something else (a FIFO would block start-up for good).
std::optional<std::string> read_plain_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<std::string, IoError> read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return fail(IoError::from_errno(errno));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The file that writing `path` reaches: the end of its chain of symbolic
// links. Replacing that file, rather than the link, keeps a link that a
// dotfile manager made, and keeps the rename on one file system.
Result<std::string, IoError> resolve_links(std::string path) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // A new file, or the missing end of a dangling link: it is made there.
      if (errno == ENOENT) return path;
      return fail(IoError::from_errno(errno));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    auto target = read_link(path);
    if (!target) return fail(std::move(target).error());
    path = fs::join(parent_of(path), *target);
  }
  return fail(IoError::from_errno(ELOOP));
}

// A temporary file that is removed again unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// Replaces the file at `path` with `text` so that, whatever happens midway
// (a crash, a full disk, a power cut), the file holds either its old text or
// the new one, never a part. The replaced file's permissions are kept; a new
// one is private, like the folder it lives in.
Result<void, IoError> replace_file(const std::string& path, std::string_view text) {
  auto target = resolve_links(path);
  if (!target) return fail(std::move(target).error());
  const std::string folder = parent_of(*target);

  std::string pattern = fs::join(folder, "." + name_of(*target) + ".XXXXXX");
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return fail(IoError::from_errno(errno));
  TempFile temp(std::move(pattern));

  struct stat old {};
  if (::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(fd.get(), old.st_mode & 07777) != 0)
    return fail(IoError::from_errno(errno));
  if (auto written = write_all(fd.get(), text); !written) return written;
  // On disk before the name points at it: otherwise a power cut right after
  // the rename can leave an empty file under the old name.
  if (::fsync(fd.get()) != 0) return fail(IoError::from_errno(errno));
  if (::close(fd.release()) != 0) return fail(IoError::from_errno(errno));
  if (::rename(temp.path().c_str(), target->c_str()) != 0) return fail(IoError::from_errno(errno));
  temp.keep();

  // Makes the rename itself durable. The new text is already in place, so a
  // folder that cannot be synced does not make the save a failure.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

Settings normalised(Settings s) {
  if (s.default_seconds == 0u) s.default_seconds = std::nullopt;
  if (utf8::trim_white_space(s.hotkey).empty()) s.hotkey = kDefaultHotkey;
  return s;
}

using BoolField = bool Settings::*;

// The settings that "set" reads with parse_bool.
BoolField bool_field(std::string_view key) {
  if (key == "display") return &Settings::keep_display_awake;
  if (key == "battery") return &Settings::stop_on_battery;
  if (key == "launch") return &Settings::activate_at_launch;
  if (key == "notify") return &Settings::notify_on_end;
  if (key == "update") return &Settings::install_updates;
  if (key == "usage") return &Settings::share_usage;
  return nullptr;
}

}  // namespace

Result<bool> parse_bool(std::string_view text) {
  std::string word(utf8::trim_white_space(text));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "on" || word == "yes" || word == "true" || word == "1") return true;
  if (word == "off" || word == "no" || word == "false" || word == "0") return false;
  return fail(format("Expected on or off, got '{}'.", text));
}

Controller Controller::load() {
  Settings settings;
  // A refused folder reads like a missing file: nothing of another user's is
  // taken in, and nothing is made or changed until the next save.
  if (auto dir = paths::existing_support_dir()) {
    if (auto bytes = read_plain_file(fs::join(*dir, paths::kSettingsFile))) {
      if (auto parsed = read_settings(*bytes)) settings = normalised(std::move(*parsed));
    }
  }
  return Controller(std::move(settings));
}

Result<void> Controller::save() const {
  auto dir = paths::ensure_support_dir();
  if (!dir) return fail(format("Could not create settings folder: {}", dir.error().text));
  auto saved =
      replace_file(fs::join(*dir, paths::kSettingsFile), settings_to_json_indented(settings_));
  if (!saved) return fail(format("Could not save settings: {}", saved.error().text));
  return ok();
}

Result<void> Controller::set(std::string_view key, std::string_view value) {
  const bool display_before = settings_.keep_display_awake;
  if (auto field = bool_field(key)) {
    auto on = parse_bool(value);
    if (!on) return fail(std::move(on).error());
    settings_.*field = *on;
  } else if (key == "default") {
    auto length = duration::parse_length(value);
    if (!length) return fail(std::move(length).error());
    settings_.default_seconds = *length;
  } else if (key == "hotkey") {
    // Registering the shortcut is the caller's business.
    settings_.hotkey = std::string(utf8::trim_white_space(value));
  } else if (key == "signup") {
    auto signup = signup_from_text(utf8::trim_white_space(value));
    if (!signup) return fail(format("Expected ask, skipped or done, got '{}'.", value));
    settings_.signup = *signup;
  } else if (key != "login") {
    // "login" is switched by the caller; here it only saves the file.
    return fail(format("Unknown setting '{}'.", key));
  }

  if (auto saved = save(); !saved) return saved;

  if (key == "display" && settings_.keep_display_awake != display_before && session_) {
    auto handle = awake::Awake::create(settings_.keep_display_awake, std::string(kSessionReason));
    if (!handle) return fail(std::move(handle).error());
    // The old handle lets go only once the new one holds.
    session_->awake_handle = std::move(*handle);
  }
  return ok();
}

}  // namespace wl::controller
