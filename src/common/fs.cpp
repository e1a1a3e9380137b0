#include "common/fs.h"

#include <sys/stat.h>

#include <cerrno>

namespace wl::fs {

namespace {

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path without its last component; "" for a lone relative name, "/" for
// a name in the root.
std::string parent_of(std::string_view path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return std::string(path.substr(0, 1));
  auto slash = path.rfind('/', end);
  if (slash == std::string_view::npos) return {};
  auto keep = path.find_last_not_of('/', slash);
  if (keep == std::string_view::npos) return "/";
  return std::string(path.substr(0, keep + 1));
}

}  // namespace

std::string join(std::string_view base, std::string_view rest) {
  if (!rest.empty() && rest.front() == '/') return std::string(rest);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(rest);
  return out;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) {
    out.push_back(path.substr(0, 1));
  } else if (path == "." || path.starts_with("./")) {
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

Result<void, IoError> create_dir_all(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  if (mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(path)) return {};
    return fail(IoError::from_errno(err));
  }
  std::string parent = parent_of(path);
  if (parent == path) return fail(IoError::from_errno(err));
  if (auto made = create_dir_all(parent, mode); !made) return made;
  if (mkdir(path.c_str(), mode) == 0) return {};
  err = errno;
  // Another process may have made it between our two attempts.
  if (is_dir(path)) return {};
  return fail(IoError::from_errno(err));
}

}  // namespace wl::fs
