#include "common/program_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <functional>
#include <memory>
#include <set>
#include <vector>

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

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The names in `folder`; nothing when it cannot be read.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  return names;
}

bool of_build(const std::string& path, const BuildId& own) {
  auto build = build_of(path);
  return build && *build && **build == own;
}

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

// An old copy of `target` of this build, left beside it by an install.
std::optional<std::string> own_old_copy(const std::string& target, const BuildId& own) {
  const std::string folder = parent_of(target);
  const std::string prefix = "." + name_of(target) + ".old-";
  for (const auto& name : names_in(folder)) {
    if (!name.starts_with(prefix) || !leftover_of(name, name_of(target))) continue;
    std::string path = fs::join(folder, name);
    if (of_build(path, own)) return path;
  }
  return std::nullopt;
}

bool running(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

Fd open_folder_of(const std::string& executable) {
  return Fd(::open(parent_of(executable).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

Result<ProgramFiles> find_program_files() {
  auto exe = self_executable();
  if (!exe) return fail("cannot find the running executable: " + exe.error().text);
  auto desktop = find_module(std::string(kProgramFileNames[kDesktopModule]));
  if (!desktop) return fail(std::move(desktop).error());
  ProgramFiles files;
  for (ProgramFile module : {kDesktopModule, kAwakeModule, kWebviewModule})
    files[module] = fs::join(parent_of(*desktop), kProgramFileNames[module]);
  files[kExecutable] = std::move(*exe);
  return files;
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

ProgramLock ProgramLock::take(const std::string& executable) {
  Fd folder = open_folder_of(executable);
  if (folder)
    while (::flock(folder.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  return ProgramLock(std::move(folder));
}

std::optional<ProgramLock> ProgramLock::try_take(const std::string& executable) {
  Fd folder = open_folder_of(executable);
  if (folder && ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return ProgramLock(std::move(folder));
}

Result<bool> settle_program(const ProgramFiles& files, const BuildId& own) {
  if (foreign_modules(files, own).empty()) return false;
  // Another process may be half-way through an install: judge once it is done.
  const ProgramLock lock = ProgramLock::take(files[kExecutable]);
  if (!of_build(files[kExecutable], own))
    return fail(std::string("Wakelantern was updated while it started; start it again."));
  const auto foreign = foreign_modules(files, own);
  std::set<std::string> folders;
  for (ProgramFile module : foreign) {
    const std::string& target = files[module];
    auto copy = own_old_copy(target, own);
    if (!copy || ::rename(copy->c_str(), target.c_str()) != 0)
      return fail(
          format("The file {} is from another version of Wakelantern, so an update did not finish; "
                 "install Wakelantern again.",
                 target));
    log::warn(kLog, format("put back {} from {}: an update did not finish", target, *copy));
    folders.insert(parent_of(target));
  }
  for (const auto& folder : folders) fs::sync_folder(folder);
  return !foreign.empty();
}

std::size_t remove_leftovers(const ProgramFiles& files) {
  const auto lock = ProgramLock::try_take(files[kExecutable]);
  if (!lock) return 0;
  std::set<std::string> folders;
  for (const auto& file : files) folders.insert(parent_of(file));
  std::size_t removed = 0;
  for (const auto& folder : folders) {
    for (const auto& name : names_in(folder)) {
      for (auto file : kProgramFileNames) {
        auto owner = leftover_of(name, file);
        if (!owner) continue;
        if (*owner != ::getpid() && running(*owner)) break;
        if (::unlink(fs::join(folder, name).c_str()) == 0) ++removed;
        break;
      }
    }
  }
  return removed;
}

}  // namespace wl
