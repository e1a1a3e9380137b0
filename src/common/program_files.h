#pragma once

// The program's four files, the executable and its three modules, and the
// traces an install leaves beside them: each new file while it is written,
// and a second name for each old file, kept until the new program has
// started, so that an update cut short (a crash, a power cut, a program that
// cannot start) can be undone.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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
// where it loads the desktop module from.
Result<ProgramFiles> find_program_files();

// The mkostemp template of a new file written beside `target`, and the stem
// of the old file's second name (a number follows); both name this process.
std::string staged_template(const std::string& target);
std::string old_copy_stem(const std::string& target);

// Whether `name`, a file in the folder of the program file named `file`, is
// a trace an install left of it; the process that left it when it is.
std::optional<pid_t> leftover_of(std::string_view name, std::string_view file);

// Whatever changes the program's files holds this lock on the executable's
// folder: an install, putting the old files back, the entry's repair of a
// mixed set and the removal of leftovers. Other processes may run the same
// files (a second start, a wrapped command) and must not see a change half
// made. A lock on a folder the user cannot open is not needed: nothing can
// be changed there either.
class ProgramLock {
 public:
  // Waits for the lock.
  static ProgramLock take(const std::string& executable);
  // The lock, or none while another process holds it.
  static std::optional<ProgramLock> try_take(const std::string& executable);

 private:
  explicit ProgramLock(Fd folder) : folder_(std::move(folder)) {}
  Fd folder_;  // the lock goes with it
};

// The entry's check before it calls into any module: every module present
// must carry `own`, the identity of the running executable's build. A
// module of another build is replaced by this build's old copy beside it,
// left by an update cut short; without one the program is refused. The
// error is one sentence for the user. Whether anything was put back.
Result<bool> settle_program(const ProgramFiles& files, const BuildId& own);

// Removes what earlier installs left beside the program's files: new files
// never put in place and old files no longer needed. Old files that another
// running process keeps for an install of its own stay. Call only with a
// settled program whose new start has succeeded. Gives how many went.
std::size_t remove_leftovers(const ProgramFiles& files);

}  // namespace wl
