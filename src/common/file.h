#pragma once

// Whole files: read one that is plainly a file, replace one without ever
// leaving it half written.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.h"
#include "common/result.h"

namespace wl::fs {

// The bytes of whatever `path` opens to, at most `max_bytes` of them (a
// larger file is refused, naming the path), without ever blocking: a FIFO
// nobody writes to reads as empty, a folder fails with the system's error.
Result<std::string, IoError> read_file(const std::string& path, std::size_t max_bytes);

// The bytes of a regular file of at most `max_bytes`. Anything else at the
// path (a FIFO would block its reader for good, /dev/zero never ends) is
// refused, naming the path, as is a larger file.
Result<std::string, IoError> read_regular_file(const std::string& path, std::size_t max_bytes);

// The bytes of a plain file, or none when it is missing, unreadable or
// something else.
std::optional<std::string> read_plain_file(const std::string& path);

enum class Durability {
  SurvivesCrash,      // a killed process leaves the old text or the new one
  SurvivesPowerLoss,  // so does a power cut (the data is flushed to disk)
};

// What a symbolic link standing at the path means.
enum class Links {
  // The file at the end of the link is replaced and the link stays, as a
  // dotfile manager made it.
  WriteTarget,
  // The name itself is replaced: a link there gives way to the new file and
  // nothing is ever written where it points.
  ReplaceName,
};

// The permissions of a file that did not exist before.
enum class NewFile {
  Private,  // 0600
  Shared,   // 0666 less the umask, like any file a program creates
};

// Replaces the file at `path` with `text` through a temporary file beside it
// and a rename, so it holds either its old text or the new one, never a
// part. The replaced file's permissions are kept. Something at the path that
// is not a regular file (a folder, a FIFO, a device) is refused and left as
// it is.
Result<void, IoError> replace_file(const std::string& path, std::string_view text,
                                   Durability durability, Links links = Links::WriteTarget,
                                   NewFile new_file = NewFile::Private);

// Whether `name` is one that replace_file gives the temporary file beside
// the file named `target` while it writes it: a crash can leave one behind.
bool is_temporary_of(std::string_view name, std::string_view target);

// Flushes the folder `folder` itself, so that the renames and new names in
// it survive a power cut. Best effort: a folder that cannot be opened or
// synced is left as it is. Only system calls: safe in the child of a
// process with threads.
void sync_folder(const std::string& folder);

}  // namespace wl::fs
