#pragma once

// Path helpers shared by the installers. Paths are byte strings in the POSIX
// sense: nothing here assumes UTF-8 or looks at the disk.

#include <string>
#include <string_view>
#include <vector>

namespace wl::fs {

// `base` followed by `rest`, with one separator between them unless `base`
// already ends in one. An absolute `rest` replaces `base`.
std::string join(std::string_view base, std::string_view rest);

// The folder part of `path`: "." for a bare name, "/" for a name in the
// root.
std::string parent_of(const std::string& path);

// The last component of `path`: all of it when it has no separator.
std::string name_of(const std::string& path);

// The components that make a path what it is: "/" for the root, "." only at
// the start of a relative path, then the names. Repeated separators, a
// trailing separator and "." components further in drop out; ".." stays, as
// symbolic links would make resolving it lexically wrong.
std::vector<std::string_view> components(std::string_view path);

// Whether two paths are equal component by component. Letter case counts, and
// two spellings that reach one folder through links are still different.
bool same_path(std::string_view a, std::string_view b);

}  // namespace wl::fs
