#pragma once

// Path and folder helpers shared by the installers. Paths are byte strings in
// the POSIX sense: nothing here assumes UTF-8 or resolves symbolic links.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "common/result.h"

namespace wl::fs {

// `base` followed by `rest`, with one separator between them unless `base`
// already ends in one. An absolute `rest` replaces `base`.
std::string join(std::string_view base, std::string_view rest);

// The components that make a path what it is: "/" for the root, "." only at
// the start of a relative path, then the names. Repeated separators, a
// trailing separator and "." components further in drop out; ".." stays, as
// symbolic links would make resolving it lexically wrong.
std::vector<std::string_view> components(std::string_view path);

// Whether two paths name the same place component by component (letter case
// counts; nothing is looked up on disk).
bool same_path(std::string_view a, std::string_view b);

// Creates `path` and every missing parent with `mode` (less the umask). A
// folder that already exists is success; anything else in the way is its error.
Result<void, IoError> create_dir_all(const std::string& path, mode_t mode);

}  // namespace wl::fs
