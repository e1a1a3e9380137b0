/*
 * Finds run-time modules relative to the resolved executable, and loads one only once its build
 * identity matches this executable's own.
 */
#include "common/modules.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "build_settings.h"
#include "common/build_id.h"
#include "common/fs.h"
#include "common/io_error.h"
#include "common/text.h"

namespace wl {

Result<std::string, IoError> self_executable() {
  char buf[PATH_MAX];
  // Resolving the /proc link means an executable reached through a symbolic link still yields its
  // real folder.
  if (!realpath("/proc/self/exe", buf)) return fail(IoError::from_errno(errno));
  return std::string(buf);
}

Result<std::string> find_module(const std::string& name) {
  auto exe = self_executable();
  if (!exe) return fail("cannot find the running executable: " + exe.error().text);
  const std::string dir = fs::parent_of(*exe);
  // The executable's own folder is tried first; only existence is checked, not readability.
  for (const auto& path :
       {fs::join(dir, name), fs::join(fs::join(dir, WL_MODULE_DIR_FROM_BIN), name)})
    if (::access(path.c_str(), F_OK) == 0) return path;
  return fail(name + " not found beside " + *exe);
}

Result<DlLibrary> load_module(const std::string& name) {
  auto path = find_module(name);
  if (!path) return fail(std::move(path).error());
  // Loading runs the module's own code at once: look at its identity first.
  auto build = build_of(*path);
  if (!build) return fail(format("cannot read {}: {}", *path, build.error().text));
  // A module with no identity at all is refused just like one from another build.
  if (!*build || **build != own_build())
    return fail(format("{} belongs to another build of Wakelantern", *path));
  return DlLibrary::open(*path);
}

}  // namespace wl
