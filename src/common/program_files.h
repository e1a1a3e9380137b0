#pragma once

// The program's four files, the executable and its three modules, and the
// traces an install leaves beside them: each new file while it is written,
// and a second name for each old file, kept until the new program has
// started, so that an update cut short (a crash, a power cut, a program that
// cannot start) can be undone.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/build_id.h"
#include "common/fd.h"
#include "common/io_error.h"
#include "common/result.h"

namespace wl {

// In the order an install puts them in place: the modules first, the
// executable last, so that a new executable never starts with old modules.
enum ProgramFile : std::size_t { kDesktopModule, kAwakeModule, kWebviewModule, kExecutable };
inline constexpr std::array<std::string_view, 4> kProgramFileNames = {
    "wakelantern-desktop.so", "wakelantern-awake.so", "wakelantern-webview.so", "wakelantern"};

// One text per ProgramFile: contents, or paths.
using ProgramFiles = std::array<std::string, kProgramFileNames.size()>;

// The files this executable runs with: itself, and the modules in the folder
// where it loads the desktop module from. Every folder is named by its real
// path (no link, no "..": an installed program finds its modules through
// `bin/../lib/wakelantern`), so that every process that looks at the program
// names its files alike.
Result<ProgramFiles> find_program_files();

// Whether `a` and `b` name the same program file: the same name in the same
// folder, however each path spells the folder.
bool same_program_file(const std::string& a, const std::string& b);

// The mkostemp template of a new file written beside `target`, and the stem
// of the old file's second name (a number follows); both name this process.
std::string staged_template(const std::string& target);
std::string old_copy_stem(const std::string& target);

// Whether `name`, a file in the folder of the program file named `file`, is
// a trace an install left of it; the process that left it when it is.
std::optional<pid_t> leftover_of(std::string_view name, std::string_view file);

// How long a change of the program's files waits for another one to end.
inline constexpr std::chrono::milliseconds kProgramLockWait = std::chrono::seconds(30);

// The lock file beside `executable`.
std::string program_lock_path(const std::string& executable);

// Whatever changes the program's files holds this lock: an install, putting
// the old files back, the entry's repair of a mixed set and the removal of
// leftovers. Other processes may run the same files (a second start, a
// wrapped command) and must not see a change half made.
//
// The lock is taken on a file beside the executable, ".wakelantern.lock",
// created with mode 0600 by the first process about to change the files and
// refused when it is anything but a regular file of this user that no one
// else may open: another user, who could not change the files, cannot hold
// the lock either. In a folder this user cannot change, nothing can be
// changed and no lock is needed.
class ProgramLock {
 public:
  // Polls for the lock for up to `wait`. The error says why there is none.
  static Result<ProgramLock> take(const std::string& executable,
                                  std::chrono::milliseconds wait = kProgramLockWait);
  // The lock, or none while another process holds it (or it cannot be had).
  static std::optional<ProgramLock> try_take(const std::string& executable);

 private:
  explicit ProgramLock(Fd file) : file_(std::move(file)) {}
  Fd file_;  // the lock goes with it
};

// Opens the lock file at `path` (see ProgramLock), made with mode 0600 when
// missing; -1 with errno set when it cannot be opened, EPERM when it is
// anything but a regular file of this user that no one else may open. Only
// system calls: safe in the child of a process with threads.
int open_lock_file(const char* path);

// Opens `path` to read without following a symbolic link, when it is a
// regular file of this user, and gives its identity in `st`; -1 otherwise.
// Only system calls: safe in the child of a process with threads.
int open_own_file(const char* path, struct stat& st);

// Renames `from` over `to`, then checks that what stands at `to` is the file
// that `st` describes (nothing took its place in between); errno is EEXIST
// when something else stands there. Only system calls.
bool rename_checked(const char* from, const char* to, const struct stat& st);

// A file that an install added where there was none before, and the build
// it belongs to, as the record of the install's first start names it.
struct AddedFile {
  std::string path;
  BuildId build;
};
// Gives the files an unfinished install added; asked only when needed.
using AddedFiles = std::function<std::vector<AddedFile>()>;

// The entry's check before it calls into any module: every module present
// must carry `own`, the identity of the running executable's build. A
// module of another build is replaced by this build's old copy beside it,
// left by an update cut short (a regular file of this user, never a link),
// or removed when it is one of `added`, of the build named there; otherwise
// the program is refused. `added` is asked only for a module of another
// build that has no such copy, under the program's lock. The error is one
// sentence for the user. Whether anything was put back or removed.
Result<bool> settle_program(const ProgramFiles& files, const BuildId& own,
                            const AddedFiles& added = {});

// Removes what earlier installs left beside the program's files: new files
// never put in place and old files no longer needed. Old files that another
// running process keeps for an install of its own stay, and so do the files
// that `keep` names, however it spells their folders. Call only with a
// settled program whose new start has succeeded. Gives how many went.
std::size_t remove_leftovers(const ProgramFiles& files, const std::set<std::string>& keep = {});

}  // namespace wl
