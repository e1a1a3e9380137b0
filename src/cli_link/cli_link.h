#pragma once

// The command on the PATH: a symbolic link ~/.local/bin/wakelantern to the
// program file, so that `wakelantern` works in any terminal. A program
// installed under /usr is on the PATH already and gets no link.

#include <string>

#include "common/io_error.h"
#include "common/result.h"
#include "common/thread.h"

namespace wl::cli_link {

// Makes the link point at the program file, repairing one that points
// elsewhere. Anything but a symbolic link in its place is left alone and
// reported ("{path} exists").
Result<void, IoError> link();

// link() for a given program file.
Result<void, IoError> link_to(const std::string& target);

// Runs link() once on a detached thread; a failure is logged as a warning.
// The result is ready when that is done.
Finished ensure();

}  // namespace wl::cli_link
