#pragma once

// Whole files: read one that is plainly a file, replace one without ever
// leaving it half written.

#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.h"
#include "common/result.h"

namespace wl::fs {

// The bytes of a plain file, or none when it is missing, unreadable or
// something else (a FIFO would block its reader for good).
std::optional<std::string> read_plain_file(const std::string& path);

enum class Durability {
  SurvivesCrash,      // a killed process leaves the old text or the new one
  SurvivesPowerLoss,  // so does a power cut (the data is flushed to disk)
};

// Replaces the file at `path` (where it is a symbolic link, the file the link
// reaches) with `text` through a temporary file beside it and a rename, so it
// holds either its old text or the new one, never a part. The replaced file's
// permissions are kept; a new one is private, like the folder it lives in.
Result<void, IoError> replace_file(const std::string& path, std::string_view text,
                                   Durability durability);

}  // namespace wl::fs
