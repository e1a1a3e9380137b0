#pragma once

#include "common/io_error.h"
#include "common/result.h"

namespace wl::cli::launch {

// Starts the desktop application: this program (or its packaged file) with no
// arguments, detached in a process group of its own with its standard streams
// on /dev/null and no other descriptor of ours, and never waited for.
Result<void, IoError> launch_app();

}  // namespace wl::cli::launch
