#include "paths/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/env.h"
#include "common/fd.h"
#include "common/fs.h"
#include "common/identity.h"
#include "common/modules.h"
#include "common/text.h"
#include "common/utf8.h"

namespace wl::paths {

namespace {

// The next component at or after `from` that is neither empty nor ".", as
// [begin, end) byte offsets.
std::optional<std::pair<std::size_t, std::size_t>> next_component(std::string_view path,
                                                                  std::size_t from) {
  std::size_t i = from;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(i, end - i) != ".") return std::pair{i, end};
    i = end;
  }
  return std::nullopt;
}

// The rest of `path` after the components of `base`, without the separators
// and "." components around it, or nullopt when `path` does not start with
// `base` component by component. The rest keeps its text as written.
std::optional<std::string_view> remainder_after(std::string_view path, std::string_view base) {
  const bool path_absolute = !path.empty() && path.front() == '/';
  const bool base_absolute = !base.empty() && base.front() == '/';
  if (path_absolute != base_absolute) return std::nullopt;

  std::size_t cursor = 0;
  for (auto b = next_component(base, 0); b; b = next_component(base, b->second)) {
    const auto p = next_component(path, cursor);
    if (!p) return std::nullopt;
    if (path.substr(p->first, p->second - p->first) != base.substr(b->first, b->second - b->first))
      return std::nullopt;
    cursor = p->second;
  }

  const auto first = next_component(path, cursor);
  if (!first) return std::string_view();
  std::size_t end = first->second;
  for (auto c = first; c; c = next_component(path, c->second)) end = c->second;
  return path.substr(first->first, end - first->first);
}

IoError not_a_folder(const std::string& path) {
  return {IoError::Kind::Other, ENOTDIR, format("{} is not a folder", path)};
}

IoError foreign_owner(const std::string& path) {
  return IoError::of(IoError::Kind::PermissionDenied, format("{} is owned by another user", path));
}

// Opens the folder at `dir` once the entry there, and the folder it reaches,
// have been found to be ours; `folder` receives the folder's status.
Result<Fd, IoError> open_own_folder(const std::string& dir, FolderLinks links,
                                    struct stat& folder) {
  const uid_t me = ::geteuid();
  // The entry itself must be ours before we follow it: in a sticky shared
  // folder only its owner can swap it afterwards.
  struct stat entry {};
  if (::lstat(dir.c_str(), &entry) != 0) return fail(IoError::from_errno(errno));
  if (entry.st_uid != me) return fail(foreign_owner(dir));
  const bool link_allowed = links == FolderLinks::FollowOwn && S_ISLNK(entry.st_mode);
  if (!S_ISDIR(entry.st_mode) && !link_allowed) return fail(not_a_folder(dir));

  const int no_link = links == FolderLinks::Refuse ? O_NOFOLLOW : 0;
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | no_link));
  if (!fd) {
    const int err = errno;
    if (err == ENOTDIR) return fail(not_a_folder(dir));
    return fail(IoError::from_errno(err));
  }
  if (::fstat(fd.get(), &folder) != 0) return fail(IoError::from_errno(errno));
  if (!S_ISDIR(folder.st_mode)) return fail(not_a_folder(dir));
  if (folder.st_uid != me) return fail(foreign_owner(dir));
  return fd;
}

}  // namespace

Result<void, IoError> create_folders(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      auto parent = create_folders(path.substr(0, slash));
      if (!parent) return parent;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    err = errno;
  }
  struct stat st {};
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    err = ENOTDIR;
  }
  return fail(IoError::from_errno(err));
}

std::optional<std::string> home_dir() {
  if (auto home = env_value("HOME")) return home;

  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

std::string support_dir() {
  std::string base;
  if (auto xdg = env_value("XDG_CONFIG_HOME"); xdg && xdg->front() == '/') {
    base = *xdg;
  } else if (auto home = home_dir()) {
    base = fs::join(*home, ".config");
  } else {
    base = env_value("TMPDIR").value_or("/tmp");
  }
  return fs::join(base, identity::kIdentifier);
}

std::string support_file(std::string_view name) {
  return fs::join(support_dir(), name);
}

Result<Fd, IoError> ensure_private_folder(const std::string& path, FolderLinks links) {
  const bool created = ::mkdir(path.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return fail(IoError::from_errno(errno));

  struct stat folder {};
  auto fd = open_own_folder(path, links, folder);
  if (!fd) return fail(std::move(fd).error());
  // A fresh folder may have lost bits to the umask; an old one may have been
  // made under a looser umask than ours.
  const bool others_reach = (folder.st_mode & 077) != 0;
  const bool exact = (folder.st_mode & 07777) == 0700;
  if ((created && !exact) || others_reach) {
    if (::fchmod(fd->get(), 0700) != 0) return fail(IoError::from_errno(errno));
  }
  return fd;
}

Result<std::string, IoError> ensure_support_dir() {
  const std::string dir = support_dir();
  const std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    auto parents = create_folders(dir.substr(0, slash));
    if (!parents) return fail(std::move(parents).error());
  }
  // A link of our own to a folder of our own (dotfile managers make those)
  // is fine.
  auto folder = ensure_private_folder(dir, FolderLinks::FollowOwn);
  if (!folder) return fail(std::move(folder).error());
  return dir;
}

Result<std::string, IoError> ensure_support_file(std::string_view name) {
  auto dir = ensure_support_dir();
  if (!dir) return fail(std::move(dir).error());
  return fs::join(*dir, name);
}

Result<std::string, IoError> existing_support_dir() {
  const std::string dir = support_dir();
  struct stat folder {};
  auto fd = open_own_folder(dir, FolderLinks::FollowOwn, folder);
  if (!fd) return fail(std::move(fd).error());
  return dir;
}

std::string tilde(std::string_view path) {
  const auto home = home_dir();
  if (!home) return utf8::lossy(path);
  const auto rest = remainder_after(path, *home);
  if (!rest) return utf8::lossy(path);
  if (rest->empty()) return "~";
  return "~/" + utf8::lossy(*rest);
}

Result<std::string, IoError> program_file() {
  auto exe = self_executable();
  if (!exe) return exe;

  // APPIMAGE is inherited by every child of every packaged application, so it
  // names us only when the package runtime's mount point (APPDIR) holds the
  // executable that is running.
  const auto image = env_value("APPIMAGE");
  const auto mount = env_value("APPDIR");
  if (image && mount && image->front() == '/') {
    struct stat st {};
    char mount_path[PATH_MAX];
    if (::stat(image->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::realpath(mount->c_str(), mount_path) && remainder_after(*exe, mount_path))
      return *image;
  }
  return exe;
}

}  // namespace wl::paths
