#include "common/file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/fd.h"
#include "common/fs.h"
#include "common/text.h"

namespace wl::fs {

namespace {

// Symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

IoError not_a_regular_file(const std::string& path) {
  return {IoError::Kind::InvalidData, 0, path + " is not a regular file"};
}

Result<Fd, IoError> open_to_read(const std::string& path) {
  // O_NONBLOCK so that opening a FIFO returns at once; regular files ignore
  // it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(IoError::from_errno(errno));
  return fd;
}

Result<std::string, IoError> read_to_end(const Fd& fd, const std::string& path,
                                         std::size_t max_bytes) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > max_bytes)
      return fail(IoError::of(IoError::Kind::InvalidData,
                              format("{} is larger than {} bytes", path, max_bytes)));
  }
}

}  // namespace

Result<std::string, IoError> read_file(const std::string& path, std::size_t max_bytes) {
  auto fd = open_to_read(path);
  if (!fd) return fail(std::move(fd).error());
  return read_to_end(*fd, path, max_bytes);
}

Result<std::string, IoError> read_regular_file(const std::string& path, std::size_t max_bytes) {
  auto fd = open_to_read(path);
  if (!fd) return fail(std::move(fd).error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_a_regular_file(path));
  return read_to_end(*fd, path, max_bytes);
}

std::optional<std::string> read_plain_file(const std::string& path) {
  auto bytes = read_regular_file(path, std::numeric_limits<std::size_t>::max());
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

namespace {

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
    path = join(parent_of(path), *target);
  }
  return fail(IoError::from_errno(ELOOP));
}

// A temporary file's name: "." + the target's name + "." + random hex digits.
constexpr char kTempHex[] = "0123456789abcdef";
constexpr std::size_t kTempDigits = 12;

// A temporary file that is removed again unless it was renamed into place.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new file named after `name` in `folder`, exclusively, under a
  // random name, so no earlier file or link of that name is ever opened.
  // `mode` goes through the umask like any new file's.
  Result<Fd, IoError> create(const std::string& folder, const std::string& name, mode_t mode) {
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::uint64_t bits = 0;
      if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // Only the chance of a clash depends on this; the exclusive create
        // keeps it safe.
        bits = static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (counter.fetch_add(1) << 48);
      }
      std::string path = join(folder, "." + name + ".");
      for (std::size_t i = 0; i < kTempDigits; ++i, bits >>= 4)
        path.push_back(kTempHex[bits & 0xF]);
      Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (fd) {
        path_ = std::move(path);
        return fd;
      }
      if (errno != EEXIST) return fail(IoError::from_errno(errno));
    }
    return fail(IoError::from_errno(EEXIST));
  }

  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

Result<void, IoError> replace_file(const std::string& path, std::string_view text,
                                   Durability durability, Links links, NewFile new_file) {
  auto target =
      links == Links::WriteTarget ? resolve_links(path) : Result<std::string, IoError>(path);
  if (!target) return fail(std::move(target).error());
  const std::string folder = parent_of(*target);

  // A rename would put a regular file where a device, a FIFO or a socket
  // was: through a link, even /dev/null. A folder cannot be renamed over.
  std::optional<mode_t> kept_mode;
  struct stat old {};
  if (::lstat(target->c_str(), &old) == 0) {
    if (S_ISREG(old.st_mode))
      kept_mode = old.st_mode & 07777;
    else if (S_ISDIR(old.st_mode))
      return fail(IoError::from_errno(EISDIR));
    else if (!S_ISLNK(old.st_mode))
      return fail(not_a_regular_file(*target));
  } else if (errno != ENOENT) {
    return fail(IoError::from_errno(errno));
  }

  TempFile temp;
  auto fd = temp.create(folder, name_of(*target), new_file == NewFile::Private ? 0600 : 0666);
  if (!fd) return fail(std::move(fd).error());
  if (kept_mode && ::fchmod(fd->get(), *kept_mode) != 0) return fail(IoError::from_errno(errno));
  if (auto written = write_all(fd->get(), text); !written) return written;
  // On disk before the name points at it: otherwise a power cut right after
  // the rename can leave an empty file under the old name.
  if (durability == Durability::SurvivesPowerLoss && ::fsync(fd->get()) != 0)
    return fail(IoError::from_errno(errno));
  if (::close(fd->release()) != 0) return fail(IoError::from_errno(errno));
  if (::rename(temp.path().c_str(), target->c_str()) != 0) return fail(IoError::from_errno(errno));
  temp.keep();

  // The new text is already in place, so a folder that cannot be synced
  // does not make the save a failure.
  if (durability == Durability::SurvivesPowerLoss) sync_folder(folder);
  return {};
}

bool is_temporary_of(std::string_view name, std::string_view target) {
  if (!name.starts_with('.')) return false;
  name.remove_prefix(1);
  if (!name.starts_with(target)) return false;
  name.remove_prefix(target.size());
  if (!name.starts_with('.')) return false;
  name.remove_prefix(1);
  return name.size() == kTempDigits && name.find_first_not_of(kTempHex) == std::string_view::npos;
}

void sync_folder(const std::string& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace wl::fs
