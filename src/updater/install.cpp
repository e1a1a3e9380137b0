#include "updater/install.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "common/dir.h"
#include "common/fd.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/io_error.h"
#include "common/log.h"
#include "common/modules.h"
#include "common/text.h"
#include "first_start/record.h"

extern char** environ;

namespace wl::updater {

namespace {

constexpr char kLog[] = "wakelantern_lib::updater";

using fs::parent_of;

std::string errno_message() {
  return errno_text(errno);
}

// A path and, on systems whose /bin, /sbin and /lib* are links into /usr,
// its other spelling: package lists may use either.
std::vector<std::string> spellings(const std::string& path) {
  static constexpr std::string_view kMerged[] = {"bin/",   "sbin/",  "lib/",
                                                 "lib32/", "lib64/", "libx32/"};
  std::vector<std::string> out{path};
  for (auto dir : kMerged) {
    const std::string merged = "/usr/" + std::string(dir);
    const std::string root = "/" + std::string(dir);
    if (path.starts_with(merged)) out.push_back(path.substr(4));
    if (path.starts_with(root)) out.push_back("/usr" + path);
  }
  return out;
}

Result<void, Refusal> check_target(const std::string& target, const std::string& dpkg_info) {
  using Cause = Refusal::Cause;
  if (auto package = system_package_of(target, dpkg_info))
    return fail(Refusal{
        Cause::SystemPackage, target,
        format("{} belongs to the system package {}; the system's package manager updates it",
               target, *package)});
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode))
      return fail(Refusal{Cause::NotReplaceable, target, format("{} is not a plain file", target)});
  } else if (errno != ENOENT) {
    return fail(Refusal{Cause::NotReplaceable, target,
                        format("{} cannot be looked at: {}", target, errno_message())});
  }
  const std::string folder = parent_of(target);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return fail(Refusal{Cause::FolderNotWritable, folder,
                        format("{} cannot be changed by this user: {}", folder, errno_message())});
  // In a sticky folder (like /tmp) only the owner of a file or of the folder
  // may replace it.
  struct stat dir {};
  const uid_t me = ::geteuid();
  if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && me != 0 && dir.st_uid != me &&
      exists && st.st_uid != me)
    return fail(
        Refusal{Cause::NotReplaceable, target, format("{} belongs to another user", target)});
  return {};
}

// The new file beside `target`, written and on disk, mode 0755.
Result<std::string> stage(const std::string& target, const std::string& bytes) {
  std::string path = staged_template(target);
  Fd fd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd) return fail(format("cannot write beside {}: {}", target, errno_message()));
  auto failed = [&](const std::string& what) -> Result<std::string> {
    ::unlink(path.c_str());
    return fail(format("cannot write {}: {}", path, what));
  };
  if (auto written = write_all(fd.get(), bytes); !written) return failed(written.error().text);
  if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0) return failed(errno_message());
  if (::close(fd.release()) != 0) return failed(errno_message());
  return path;
}

// A second name for the old file, to put it back by.
Result<std::string> keep_old(const std::string& target) {
  const std::string stem = old_copy_stem(target);
  for (int n = 0; n < 100; ++n) {
    std::string path = stem + std::to_string(n);
    if (::link(target.c_str(), path.c_str()) == 0) return path;
    if (errno != EEXIST) return fail(format("cannot keep {}: {}", target, errno_message()));
  }
  return fail(format("cannot keep {}: too many old copies beside it", target));
}

// Puts the old file back in place of the new one at `target`, or removes
// the new one where there was none. Gives what went wrong; then the old file
// keeps its second name, the only copy of it left.
std::string restore(const std::string& target, const std::string& old, const FileOps& ops) {
  const bool back = old.empty() ? ops.remove(target.c_str()) == 0 || errno == ENOENT
                                : ops.rename(old.c_str(), target.c_str()) == 0;
  if (back) return {};
  std::string problem = format("; {} could not be put back: {}", target, errno_message());
  if (!old.empty()) problem += format("; the old file is kept as {}", old);
  return problem;
}

// One target on its way: the staged new file and the second name of the
// old one. A staged file not put in place goes when the install ends; the
// old file's second name goes only when the install failed and the old file
// is back (or was never moved).
struct Slot {
  std::string target;
  std::string staged;  // empty once renamed into place
  std::string old;     // empty when there was no old file, or once put back
  bool placed = false;
  bool keep_old = false;

  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    if (!staged.empty()) ::unlink(staged.c_str());
    if (!old.empty() && !keep_old) ::unlink(old.c_str());
  }
};

// Puts the old files back, newest first. Gives what could not be.
std::string roll_back(std::array<Slot, kProgramFileNames.size()>& slots, const FileOps& ops) {
  std::string problems;
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    if (!it->placed) continue;
    const std::string problem = restore(it->target, it->old, ops);
    if (problem.empty()) {
      it->old.clear();
    } else {
      it->keep_old = true;
      problems += problem;
    }
  }
  return problems;
}

// The one build identity that the staged files all carry.
Result<BuildId> one_build(const std::array<Slot, kProgramFileNames.size()>& slots) {
  std::optional<BuildId> first;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto build = build_of(slots[i].staged);
    if (!build)
      return fail(format("cannot read the new {}: {}", kProgramFileNames[i], build.error().text));
    if (!*build) return fail(format("the new {} carries no build identity", kProgramFileNames[i]));
    if (!first) {
      first = **build;
    } else if (**build != *first) {
      return fail(format("the new {} and {} come from different builds", kProgramFileNames[0],
                         kProgramFileNames[i]));
    }
  }
  return *first;
}

struct SpawnFileActions {
  posix_spawn_file_actions_t actions;
  SpawnFileActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

}  // namespace

Result<void> answers_version(const std::string& executable, std::chrono::milliseconds limit) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail("cannot make a pipe: " + errno_message());
  Fd from_child(out[0]);
  Fd to_child(out[1]);

  SpawnFileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files.actions, to_child.get(), STDOUT_FILENO);
  // Nor a descriptor that a library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1);
  SpawnAttributes attrs;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attrs.attributes, &none);
  posix_spawnattr_setsigdefault(&attrs.attributes, &all);
  posix_spawnattr_setflags(&attrs.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>("--version"), nullptr};
  pid_t pid = 0;
  if (const int err =
          posix_spawn(&pid, executable.c_str(), &files.actions, &attrs.attributes, argv, environ))
    return fail(format("it cannot be run: {}", errno_text(err)));
  to_child.reset();

  // Its output, until it closes it or the time is up.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
  };
  std::string output;
  bool in_time = true;
  for (;;) {
    pollfd p{from_child.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, left_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      in_time = false;
      break;
    }
    char buf[512];
    const ssize_t n = ::read(from_child.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() < 4096) output.append(buf, static_cast<std::size_t>(n));
  }
  // Then its end, within the same time.
  if (!in_time) ::kill(pid, SIGKILL);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, in_time ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return fail("it cannot be waited for: " + errno_message());
    if (done == 0 && left_ms() == 0) {
      in_time = false;
      ::kill(pid, SIGKILL);
      continue;
    }
    if (done == 0) ::poll(nullptr, 0, 10);
  }
  if (!in_time)
    return fail(format("--version did not end within {} s",
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  if (WIFSIGNALED(status))
    return fail(format("--version was ended by signal {}", WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0)
    return fail(format("--version exited with {}", WEXITSTATUS(status)));
  for (std::string_view rest = output; !rest.empty();) {
    const auto end = rest.find('\n');
    if (rest.substr(0, end).starts_with("wakelantern ")) return {};
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return fail("--version printed no line that begins with \"wakelantern \"");
}

Result<ProgramFiles> running_program() {
  // Named as the entry names them, which judges the record an install
  // writes of them.
  auto files = find_program_files();
  if (!files) return files;
  // Any object of this module finds the module's file.
  static const char anchor = 0;
  Dl_info info{};
  struct stat loaded {};
  struct stat found {};
  if (::dladdr(&anchor, &info) == 0 || !info.dli_fname || ::stat(info.dli_fname, &loaded) != 0)
    return fail("cannot find the desktop module's file");
  const std::string& desktop = (*files)[kDesktopModule];
  if (::stat(desktop.c_str(), &found) != 0 || found.st_dev != loaded.st_dev ||
      found.st_ino != loaded.st_ino)
    return fail(format("{} is not the desktop module this program runs", desktop));
  return files;
}

std::optional<std::string> system_package_of(const std::string& path,
                                             const std::string& dpkg_info) {
  Dir dir = open_dir(dpkg_info.c_str());
  if (!dir) return std::nullopt;  // no Debian package manager here
  const auto names = spellings(path);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view file = entry->d_name;
    if (!file.ends_with(".list")) continue;
    const auto list = fs::read_plain_file(fs::join(dpkg_info, file));
    if (!list) continue;
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const auto line = rest.substr(0, end);
      for (const auto& name : names)
        if (line == name) return std::string(file.substr(0, file.size() - 5));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  }
  return std::nullopt;
}

Result<void, Refusal> check_targets(const ProgramFiles& targets, const std::string& dpkg_info) {
  for (const auto& target : targets)
    if (auto checked = check_target(target, dpkg_info); !checked) return checked;
  return {};
}

Result<Installed> replace_program(const ProgramFiles& targets, const ProgramFiles& contents,
                                  const std::string& dpkg_info, const FirstStart& first_start,
                                  ExitGate& gate, const FileOps& ops) {
  // Nothing worth writing once the process is on its way out.
  if (gate.closed()) return fail("the program is exiting");
  // Replaces nothing it cannot put back: the first problem with any target
  // stops the install before a file is written.
  if (auto checked = check_targets(targets, dpkg_info); !checked)
    return fail(std::move(checked).error().detail);
  // A second start, or a wrapped command, of the same files must not judge
  // them half replaced; nor must two installs write beside each other.
  auto lock = ProgramLock::take(targets[kExecutable]);
  if (!lock) return fail(std::move(lock).error());

  std::array<Slot, kProgramFileNames.size()> slots;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i].target = targets[i];
    auto staged = stage(targets[i], contents[i]);
    if (!staged) return fail(std::move(staged).error());
    slots[i].staged = std::move(*staged);
  }
  // A package put together from two builds would start with modules its
  // executable refuses; one whose executable does not run would leave no
  // program at all. Both are judged on the files as they lie on the disk.
  auto build = one_build(slots);
  if (!build) return fail(std::move(build).error());
  if (auto starts = ops.starts(slots[kExecutable].staged); !starts)
    return fail("the new program does not start: " + starts.error());
  for (auto& slot : slots) {
    if (::access(slot.target.c_str(), F_OK) != 0) continue;  // a new file
    auto old = keep_old(slot.target);
    if (!old) return fail(std::move(old).error());
    slot.old = std::move(*old);
  }

  Installed installed;
  installed.targets = targets;
  installed.version = first_start.version;
  installed.pending = first_start.record;
  for (std::size_t i = 0; i < slots.size(); ++i) installed.old[i] = slots[i].old;

  // Modules first, the executable last, in the order of ProgramFile. The
  // record comes first of all: whatever ends this process from here on (a
  // crash, a kill, a power cut), the next start is the new files' first and
  // is watched.
  std::string failure;
  const bool passed = gate.pass([&] {
    // Installed anew, the version gets a first start of its own, even if an
    // earlier one failed.
    first_start::forget_failure(fs::join(parent_of(first_start.record), first_start::kFailedFile),
                                first_start.version);
    const auto record =
        first_start::pending_record(first_start.version, *build, targets, installed.old);
    if (auto saved = first_start::save_pending(first_start.record, record); !saved) {
      failure = format("cannot record the new program's first start: {}", saved.error());
      return;
    }
    for (auto& slot : slots) {
      if (ops.rename(slot.staged.c_str(), slot.target.c_str()) != 0) {
        failure = format("cannot replace {}: {}", slot.target, errno_message());
        const std::string left = roll_back(slots, ops);
        failure += left;
        // A file the update added that stayed is accounted for by the
        // record alone: without it, every start of the old program would
        // refuse a module of another build that has no old copy.
        if (left.empty()) ::unlink(first_start.record.c_str());
        return;
      }
      slot.staged.clear();
      slot.placed = true;
    }
  });
  if (!passed) return fail("the program is exiting");
  if (!failure.empty()) return fail(failure);

  // The renames themselves reach the disk.
  std::set<std::string> folders;
  for (const auto& target : targets) folders.insert(parent_of(target));
  for (const auto& folder : folders) fs::sync_folder(folder);
  for (auto& slot : slots) slot.keep_old = true;
  ops.placed();
  return installed;
}

Result<void> put_back(const Installed& installed, const FileOps& ops) {
  // The old program must come back even while another process holds on to
  // the lock.
  auto lock = ProgramLock::take(installed.targets[kExecutable], ops.lock_wait);
  if (!lock) log::warn(kLog, "putting the old program back without the lock: " + lock.error());
  std::string problems;
  std::set<std::string> folders;
  // The executable first: the opposite of the order they were put in place.
  for (std::size_t i = installed.targets.size(); i-- > 0;) {
    problems += restore(installed.targets[i], installed.old[i], ops);
    folders.insert(parent_of(installed.targets[i]));
  }
  for (const auto& folder : folders) fs::sync_folder(folder);
  if (!problems.empty()) return fail(problems.substr(2));
  return {};
}

}  // namespace wl::updater
