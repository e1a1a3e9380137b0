#pragma once

// Putting new program files in place of the running ones without ever
// writing into a running file: a running executable cannot be opened for
// writing, and writing into a loaded module crashes the process that maps
// it. Each new file is written and flushed beside its target under a
// temporary name, and only when all are ready are they renamed over the old
// ones, modules first and the executable last. Any failure puts the old
// files back, byte for byte. The old files keep a second name beside the new
// ones until the new program has started, so that a new program that cannot
// start, or an install cut short, can still be undone; before the first
// rename, a record of the first start says so to whatever start comes next
// (README, "How an update is undone").

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "first_start/guard.h"
#include "updater/package.h"

namespace wl::updater {

// Where Debian's package manager lists the files of each package.
inline constexpr char kDpkgInfo[] = "/var/lib/dpkg/info";

// The files of the running program: the executable, and the modules beside
// the loaded desktop module.
Result<ProgramFiles> running_program();

// Lets the exit path keep an install from renaming files once the process
// is on its way out, and wait for renames already under way: a process that
// ends between two renames would leave new modules beside an old executable.
class ExitGate {
 public:
  // Runs `commit` and gives true, unless the gate is closed (false). The
  // gate cannot close while `commit` runs.
  template <class F>
  bool pass(F&& commit) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    commit();
    return true;
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Waits for a commit under way, then closes for good.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;  // guarded by mutex_
};

// What an install leaves for the restart: the files put in place, the
// second name of each old file (empty where there was none), and what the
// new program's first start is watched for.
struct Installed {
  ProgramFiles targets;
  ProgramFiles old;
  std::string version;
  std::string pending;  // the record of the first start
  std::chrono::milliseconds start_limit = first_start::kStartLimit;
};

// The new files' first start as an install records it: the version they
// are, and where the record goes (first-start.json in the support folder).
struct FirstStart {
  std::string version;
  std::string record;
};

// How long `--version` may take.
inline constexpr std::chrono::milliseconds kVersionLimit = std::chrono::seconds(20);

// Runs `executable --version` as a launch would run it: no signal blocked
// or ignored, no descriptor open but the standard ones. It must exit with 0
// within `limit` and print a line that begins with "wakelantern ". The error
// says what it did instead.
Result<void> answers_version(const std::string& executable,
                             std::chrono::milliseconds limit = kVersionLimit);

// The calls of an install that a test replaces: the file-system calls it
// makes fail, the check that the new executable starts, how long putting
// the old files back waits for the program's lock, and what happens once
// the new files are in place (a test stops the process there).
struct FileOps {
  std::function<int(const char* from, const char* to)> rename = ::rename;
  std::function<int(const char* path)> remove = ::unlink;
  std::function<Result<void>(const std::string& executable)> starts = [](const std::string& e) {
    return answers_version(e);
  };
  std::chrono::milliseconds lock_wait = kProgramLockWait;
  std::function<void()> placed = [] {};
};

// Why this user cannot put new files in place of the program's.
struct Refusal {
  enum class Cause {
    SystemPackage,      // the system's package manager owns the file
    FolderNotWritable,  // the folder that holds it
    NotReplaceable,     // the file itself (not a plain file, another user's)
  };
  Cause cause;
  std::string path;    // the file or folder in question
  std::string detail;  // for the log
};

// Whether this user can replace every target: its folder must let this user
// replace it, it must be a plain file (or missing), and it must not belong
// to a package of the system's package manager (listed under `dpkg_info`);
// /usr/local and the user's folders are ours. The first refusal when not.
Result<void, Refusal> check_targets(const ProgramFiles& targets, const std::string& dpkg_info);

// Checks the targets first, as check_targets does; then, holding the
// program's lock, stages the new files, checks that all four come from one
// build and that the new executable starts (`ops.starts`), gives each old
// file its second name, writes the record of the first start, and only then
// renames and syncs as above. The error says what failed, and names any old
// file that could not be put back, which is then kept under its second name;
// the record goes with a failed install, unless something it accounts for
// stayed new (a file the update added that could not be removed): the next
// start settles that by it.
Result<Installed> replace_program(const ProgramFiles& targets, const ProgramFiles& contents,
                                  const std::string& dpkg_info, const FirstStart& first_start,
                                  ExitGate& gate, const FileOps& ops = {});

// Puts the old files of an install back (its new program could not be
// started): each old file in place of the new one, and a file that did not
// exist before removed. Without the program's lock after `ops.lock_wait` it
// goes ahead all the same. The error names whatever stayed new.
Result<void> put_back(const Installed& installed, const FileOps& ops = {});

// The package of the system's package manager that lists `path`, if any.
std::optional<std::string> system_package_of(const std::string& path, const std::string& dpkg_info);

}  // namespace wl::updater
