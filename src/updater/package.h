#pragma once

// The update package: a plain POSIX tar (ustar) archive that holds exactly
// the program's four files, each a regular file named without a folder:
//
//   tar --format=ustar -cf wakelantern-0.4.0-linux-x86_64.tar wakelantern
//       wakelantern-desktop.so wakelantern-awake.so wakelantern-webview.so
//
// Nothing else may be in it: no folders, links, devices, extended headers or
// other names. The archive is read from memory, after its signature has been
// checked, and nothing of it touches the disk here.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/program_files.h"
#include "common/result.h"

namespace wl::updater {

// The largest package downloaded or unpacked.
inline constexpr std::size_t kMaxPackageBytes = 256u << 20;

// The contents of the four files. The error is a one-line diagnostic.
Result<ProgramFiles> unpack(std::string_view tar);

}  // namespace wl::updater
