#include "common/program_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/dir.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/modules.h"
#include "common/text.h"

namespace wl {

namespace {

constexpr char kLog[] = "wakelantern_lib::updater";

using fs::name_of;
using fs::parent_of;

// The names in `folder`; nothing when it cannot be read.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  Dir dir = open_dir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  return names;
}

bool of_build(const std::string& path, const BuildId& own) {
  auto build = build_of(path);
  return build && *build && **build == own;
}

constexpr char kLockName[] = ".wakelantern.lock";
constexpr auto kLockPoll = std::chrono::milliseconds(100);

// The modules present that carry another identity, or none. One that cannot
// be read is left to the loader, which says why.
std::vector<ProgramFile> foreign_modules(const ProgramFiles& files, const BuildId& own) {
  std::vector<ProgramFile> foreign;
  for (ProgramFile module : {kDesktopModule, kAwakeModule, kWebviewModule}) {
    auto build = build_of(files[module]);
    if (build && (!*build || **build != own)) foreign.push_back(module);
  }
  return foreign;
}

// An old copy of this build, open, and what it was when it was checked.
struct OwnCopy {
  std::string path;
  Fd fd;
  struct stat st {};
};

// An old copy of `target` of this build, left beside it by an install: a
// regular file of this user. A link in its place is no copy: renamed into
// the module's place it would stay a link, to whatever it points at.
std::optional<OwnCopy> own_old_copy(const std::string& target, const BuildId& own) {
  const std::string folder = parent_of(target);
  const std::string prefix = "." + name_of(target) + ".old-";
  for (const auto& name : names_in(folder)) {
    if (!name.starts_with(prefix) || !leftover_of(name, name_of(target))) continue;
    OwnCopy copy{fs::join(folder, name), Fd(), {}};
    copy.fd = Fd(open_own_file(copy.path.c_str(), copy.st));
    if (!copy.fd) continue;
    auto build = build_of_fd(copy.fd.get());
    if (build && *build && **build == own) return copy;
  }
  return std::nullopt;
}

// Whether `target` is a file that an unfinished install added, as `added`
// says: a regular file of this user (removing a link would be harmless, but
// nothing an install writes is one) of the build the install brought.
bool added_by_update(const std::string& target, const std::vector<AddedFile>& added) {
  for (const auto& file : added) {
    if (!same_program_file(file.path, target)) continue;
    struct stat st {};
    Fd fd(open_own_file(target.c_str(), st));
    if (!fd) return false;
    auto build = build_of_fd(fd.get());
    return build && *build && **build == file.build;
  }
  return false;
}

bool running(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The lock file, opened and made when missing; none in a folder this user
// cannot change. The error says why it cannot serve as the lock.
Result<Fd> lock_file_of(const std::string& executable) {
  if (::access(parent_of(executable).c_str(), W_OK | X_OK) != 0) return Fd();
  const std::string path = program_lock_path(executable);
  Fd fd(open_lock_file(path.c_str()));
  if (fd) return fd;
  if (errno == EPERM)
    return fail(format("the lock file {} is not a private file of this user", path));
  return fail(format("cannot open the lock file {}: {}", path, errno_text(errno)));
}

}  // namespace

Result<ProgramFiles> find_program_files() {
  auto exe = self_executable();
  if (!exe) return fail("cannot find the running executable: " + exe.error().text);
  auto desktop = find_module(std::string(kProgramFileNames[kDesktopModule]));
  if (!desktop) return fail(std::move(desktop).error());
  char folder[PATH_MAX];
  if (!::realpath(parent_of(*desktop).c_str(), folder))
    return fail(format("cannot resolve the folder of {}: {}", *desktop, errno_text(errno)));
  ProgramFiles files;
  for (ProgramFile module : {kDesktopModule, kAwakeModule, kWebviewModule})
    files[module] = fs::join(folder, kProgramFileNames[module]);
  files[kExecutable] = std::move(*exe);
  return files;
}

bool same_program_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (name_of(a) != name_of(b)) return false;
  struct stat one {};
  struct stat other {};
  return ::stat(parent_of(a).c_str(), &one) == 0 && ::stat(parent_of(b).c_str(), &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

std::string staged_template(const std::string& target) {
  return fs::join(parent_of(target),
                  format(".{}.new-{}-XXXXXX", name_of(target), static_cast<long>(::getpid())));
}

std::string old_copy_stem(const std::string& target) {
  return fs::join(parent_of(target),
                  format(".{}.old-{}-", name_of(target), static_cast<long>(::getpid())));
}

std::optional<pid_t> leftover_of(std::string_view name, std::string_view file) {
  if (!name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  if (!name.starts_with(file)) return std::nullopt;
  name.remove_prefix(file.size());
  if (!name.starts_with(".new-") && !name.starts_with(".old-")) return std::nullopt;
  name.remove_prefix(5);
  long pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end == name.data() || pid <= 0) return std::nullopt;
  name.remove_prefix(static_cast<std::size_t>(end - name.data()));
  if (name.size() < 2 || name[0] != '-') return std::nullopt;
  return static_cast<pid_t>(pid);
}

std::string program_lock_path(const std::string& executable) {
  return fs::join(parent_of(executable), kLockName);
}

Result<ProgramLock> ProgramLock::take(const std::string& executable,
                                      std::chrono::milliseconds wait) {
  auto file = lock_file_of(executable);
  if (!file) return fail(std::move(file).error());
  if (!*file) return ProgramLock(Fd());
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Polled rather than waited for: a holder that never lets go must not
  // stall an install, or a start, for good.
  for (;;) {
    if (::flock(file->get(), LOCK_EX | LOCK_NB) == 0) return ProgramLock(std::move(*file));
    if (errno != EWOULDBLOCK && errno != EINTR)
      return fail(format("cannot lock {}: {}", program_lock_path(executable), errno_text(errno)));
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(format("another process has held {} for {} s", program_lock_path(executable),
                         std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    std::this_thread::sleep_for(kLockPoll);
  }
}

std::optional<ProgramLock> ProgramLock::try_take(const std::string& executable) {
  auto file = lock_file_of(executable);
  if (!file) return std::nullopt;
  if (*file && ::flock(file->get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return ProgramLock(std::move(*file));
}

int open_lock_file(const char* path) {
  // Not following a link; not waiting on a FIFO someone put there.
  const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

int open_own_file(const char* path, struct stat& st) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool rename_checked(const char* from, const char* to, const struct stat& st) {
  if (::rename(from, to) != 0) return false;
  struct stat now {};
  if (::lstat(to, &now) != 0) return false;
  if (now.st_dev == st.st_dev && now.st_ino == st.st_ino) return true;
  errno = EEXIST;
  return false;
}

Result<bool> settle_program(const ProgramFiles& files, const BuildId& own,
                            const AddedFiles& added) {
  if (foreign_modules(files, own).empty()) return false;
  // Another process may be half-way through an install: judge once it is done.
  auto lock = ProgramLock::take(files[kExecutable]);
  if (!lock) return fail(format("Could not repair Wakelantern's files: {}.", lock.error()));
  if (!of_build(files[kExecutable], own))
    return fail(std::string("Wakelantern was updated while it started; start it again."));
  const auto foreign = foreign_modules(files, own);
  std::set<std::string> folders;
  for (ProgramFile module : foreign) {
    const std::string& target = files[module];
    if (auto copy = own_old_copy(target, own)) {
      if (rename_checked(copy->path.c_str(), target.c_str(), copy->st)) {
        log::warn(kLog,
                  format("put back {} from {}: an update did not finish", target, copy->path));
        folders.insert(parent_of(target));
        continue;
      }
    } else if (added && added_by_update(target, added()) && ::unlink(target.c_str()) == 0) {
      log::warn(kLog, format("removed {}: the update that added it did not finish", target));
      folders.insert(parent_of(target));
      continue;
    }
    return fail(
        format("The file {} is from another version of Wakelantern, so an update did not finish; "
               "install Wakelantern again.",
               target));
  }
  for (const auto& folder : folders) fs::sync_folder(folder);
  return !foreign.empty();
}

std::size_t remove_leftovers(const ProgramFiles& files, const std::set<std::string>& keep) {
  std::set<std::string> folders;
  for (const auto& file : files) folders.insert(parent_of(file));
  // A path to keep may spell its folder otherwise (bin/../lib, a link).
  auto kept = [&keep](const std::string& path) {
    return std::ranges::any_of(keep,
                               [&](const std::string& k) { return same_program_file(k, path); });
  };
  // What an install left, and whether its process still runs.
  std::vector<std::pair<std::string, bool>> found;
  for (const auto& folder : folders)
    for (const auto& name : names_in(folder))
      for (auto file : kProgramFileNames)
        if (auto owner = leftover_of(name, file)) {
          std::string path = fs::join(folder, name);
          if (!kept(path))
            found.emplace_back(std::move(path), *owner != ::getpid() && running(*owner));
          break;
        }
  // Most starts find nothing, and take no lock for it.
  if (found.empty()) return 0;
  const auto lock = ProgramLock::try_take(files[kExecutable]);
  if (!lock) return 0;
  std::size_t removed = 0;
  for (const auto& [path, in_use] : found)
    if (!in_use && ::unlink(path.c_str()) == 0) ++removed;
  return removed;
}

}  // namespace wl
