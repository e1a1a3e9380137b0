/*
 * Keeps a symbolic link ~/.local/bin/wakelantern pointing at the program file. link_to skips
 * programs under /usr and leaves a link that already resolves to the target alone. Otherwise it
 * creates the folder, removes an old symbolic link and makes a new one. link finds the program
 * file, and ensure runs link on a detached thread.
 */
#include "cli_link/cli_link.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"
#include "common/thread.h"
#include "paths/paths.h"

namespace wl::cli_link {

namespace {

constexpr std::string_view kLogTarget = "wakelantern_lib::cli_link";

// The first component is the root, so "/usr/bin/wakelantern" gives "/", "usr", … and matches,
// while a relative "usr/bin" does not.
bool under_usr(const std::string& path) {
  auto parts = fs::components(path);
  return parts.size() >= 2 && parts[0] == "/" && parts[1] == "usr";
}

// realpath follows the whole chain of links; a missing or dangling link makes it fail, which
// counts as not linked.
bool already_links_to(const std::string& link_path, const std::string& target) {
  char resolved[PATH_MAX];
  return realpath(link_path.c_str(), resolved) && fs::same_path(resolved, target);
}

void warn(std::string_view error) {
  log::warn(kLogTarget, format("Could not put wakelantern on the PATH: {}", error));
}

}  // namespace

Result<void, IoError> link_to(const std::string& target) {
  if (under_usr(target)) return {};

  auto home = paths::home_dir();
  if (!home) return fail(IoError::other("no home folder"));
  const std::string folder = fs::join(*home, ".local/bin");
  const std::string link_path = fs::join(folder, "wakelantern");

  // A right link stays as it is: re-creating it would leave a moment in
  // which the command is missing.
  if (already_links_to(link_path, target)) return {};

  if (auto made = paths::create_folders(folder); !made) return made;

  struct stat st {};
  // lstat looks at the link itself, so a dangling link is still seen as a link and replaced.
  if (lstat(link_path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      return fail(IoError::of(IoError::Kind::AlreadyExists, link_path + " exists"));
    }
    // Only a symbolic link is removed; symlink cannot replace an existing name.
    if (unlink(link_path.c_str()) != 0) return fail(IoError::from_errno(errno));
  } else if (errno != ENOENT) {
    return fail(IoError::from_errno(errno));
  }

  if (symlink(target.c_str(), link_path.c_str()) != 0) return fail(IoError::from_errno(errno));
  return {};
}

Result<void, IoError> link() {
  auto target = paths::program_file();
  if (!target) return fail(std::move(target).error());
  return link_to(*target);
}

Finished ensure() {
  auto started = spawn_detached("command link", [] {
    if (auto done = link(); !done) warn(done.error().text);
  });
  if (started) return *started;
  // Without a thread the link waits for the next start; start-up goes on.
  warn(started.error().text);
  return finished_now();
}

}  // namespace wl::cli_link
