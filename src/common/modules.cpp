#include "common/modules.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "common/fs.h"
#include "common/io_error.h"

namespace wl {

Result<std::string, IoError> self_executable() {
  char buf[PATH_MAX];
  if (!realpath("/proc/self/exe", buf)) return fail(IoError::from_errno(errno));
  return std::string(buf);
}

Result<DlLibrary> load_module(const std::string& name) {
  auto exe = self_executable();
  if (!exe) return fail("cannot find the running executable: " + exe.error().text);
  const std::string dir = exe->substr(0, exe->rfind('/') + 1);
  const std::string candidates[] = {
      fs::join(dir, name),
      fs::join(fs::join(dir, WL_MODULE_DIR_FROM_BIN), name),
  };
  std::string first_error;
  for (const auto& path : candidates) {
    if (access(path.c_str(), F_OK) != 0) continue;
    auto lib = DlLibrary::open(path);
    if (lib) return lib;
    if (first_error.empty()) first_error = lib.error();
  }
  if (first_error.empty()) first_error = name + " not found beside " + *exe;
  return fail(first_error);
}

}  // namespace wl
