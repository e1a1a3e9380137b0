#pragma once

// Where the program's run-time modules are: beside the executable in the build
// tree, or in lib/wakelantern beside bin/ when installed.

#include <string>

#include "common/dl.h"
#include "common/io_error.h"
#include "common/result.h"

namespace wl {

// The running executable with every symbolic link resolved.
Result<std::string, IoError> self_executable();

// Loads the module file `name` ("wakelantern-desktop.so") from the first of
// the two places that holds it.
Result<DlLibrary> load_module(const std::string& name);

}  // namespace wl
