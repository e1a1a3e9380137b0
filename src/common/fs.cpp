/*
 * Pure string work on POSIX paths: joining, splitting off the folder or last name, and comparing
 * paths by their components without touching the disk.
 */
#include "common/fs.h"

namespace wl::fs {

std::string join(std::string_view base, std::string_view rest) {
  if (!rest.empty() && rest.front() == '/') return std::string(rest);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(rest);
  return out;
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 is a name in the root, so "/a" gives "/" rather than an empty folder.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  // The marker is the path's first byte: "/usr//lib/" yields "/", "usr", "lib", and "./a" yields
  // ".", "a", so "./a" never equals "a".
  if (path.starts_with('/') || path == "." || path.starts_with("./")) {
    out.push_back(path.substr(0, 1));
  }
  std::size_t pos = 0;
  while (pos < path.size()) {
    auto next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    auto name = path.substr(pos, next - pos);
    if (!name.empty() && name != ".") out.push_back(name);
    pos = next + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  return components(a) == components(b);
}

}  // namespace wl::fs
