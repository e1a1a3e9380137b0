/*
 * Finds this process's children by scanning /proc and reaps them. Each numeric entry's stat file
 * is read, and its parent field is compared with getpid. reap_inherited_children starts one
 * detached thread per child found, which blocks in waitpid on that pid alone and discards the
 * status.
 */
#include "common/children.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/dir.h"
#include "common/file.h"
#include "common/log.h"
#include "common/text.h"
#include "common/thread.h"

namespace wl {

namespace {

// The parent in /proc/PID/stat: "PID (COMM) STATE PPID ...", where COMM may
// hold anything, spaces and parentheses included, so it is read after the
// last ")".
std::optional<pid_t> parent_in(std::string_view stat) {
  // The last ")" ends COMM even when COMM itself holds ")".
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  stat.remove_prefix(close + 1);
  // " S PPID"
  if (stat.size() < 4 || stat[0] != ' ' || stat[2] != ' ') return std::nullopt;
  stat.remove_prefix(3);
  long ppid = 0;
  const auto [end, error] = std::from_chars(stat.data(), stat.data() + stat.size(), ppid);
  if (error != std::errc() || end == stat.data()) return std::nullopt;
  return static_cast<pid_t>(ppid);
}

}  // namespace

std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> children;
  Dir proc = open_dir("/proc");
  if (!proc) return children;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string_view name = entry->d_name;
    long pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Skips entries that are not wholly a number, such as "self".
    if (error != std::errc() || end != name.data() + name.size()) continue;
    // A process that exits between listing and reading fails the read and is skipped.
    auto stat = fs::read_file("/proc/" + std::string(name) + "/stat", 4096);
    if (stat && parent_in(*stat) == self) children.push_back(static_cast<pid_t>(pid));
  }
  return children;
}

std::size_t reap_inherited_children() {
  std::size_t waiting = 0;
  for (pid_t child : children_of_this_process()) {
    auto started = spawn_detached("inherited child", [child] {
      // Retries only after EINTR; any other failure ends the thread.
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    });
    if (started) {
      ++waiting;
    } else {
      log::debug("wakelantern_lib",
                 format("inherited child {} left unwaited: {}", child, started.error().text));
    }
  }
  return waiting;
}

}  // namespace wl
