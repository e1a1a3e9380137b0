#pragma once

// The build identity: the executable and every module carry, in an ELF note,
// the identity of the build that made them (a hash of the sources and of the
// settings that change the code, cmake/build_id.cmake). The program reads a
// module's note before it loads the module, so it never calls into one that
// another build left beside it, as an update cut short between its renames
// would.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/io_error.h"
#include "common/result.h"

namespace wl {

using BuildId = std::array<std::uint8_t, 32>;

// The note as it lies in the file (and in memory): an ELF note header, the
// owner's name padded to four bytes, and the identity.
struct alignas(4) BuildNote {
  std::uint32_t name_size;
  std::uint32_t id_size;
  std::uint32_t type;
  char name[12];
  BuildId id;
};
inline constexpr char kBuildNoteName[] = "wakelantern";
inline constexpr std::uint32_t kBuildNoteType = 0x31424c57;  // "WLB1"

// The identity of the build this code was compiled in.
const BuildId& own_build();

// The identity that the file at `path` carries, or none for a file that
// carries none (not an ELF file of ours, or one made before builds had an
// identity). The error says why the file could not be read.
Result<std::optional<BuildId>, IoError> build_of(const std::string& path);
// The same, of the file open at `fd` (read with pread; the offset stays).
Result<std::optional<BuildId>, IoError> build_of_fd(int fd);

}  // namespace wl
