#include "login/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/file.h"
#include "common/identity.h"
#include "common/io_error.h"
#include "common/text.h"
#include "paths/paths.h"

namespace wl::login::platform {

namespace {

constexpr std::string_view kFailed = "Could not change Start at login: {}";

std::optional<std::string> entry_path() {
  const auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return format("{}/.config/autostart/{}.desktop", *home, identity::kName);
}

// The Exec value for `program`: the path as it is, or quoted and escaped when
// it holds characters that desktop entries reserve.
std::string exec_value(std::string_view program) {
  // The characters that make an Exec argument need quotes; a carriage
  // return would break the line as well.
  constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#`()";
  const bool quote = program.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out.push_back('"');
  for (char c : program) {
    switch (c) {
      // Field codes are expanded everywhere in the line, quotes or not.
      case '%': out.append("%%"); break;
      // Inside quotes these take a backslash, and a backslash in a string
      // value is itself written as two: the file says \\" for ".
      case '"':
      case '`':
      case '$': out.append("\\\\").push_back(c); break;
      case '\\': out.append("\\\\\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\t': out.append("\\t"); break;
      case '\r': out.append("\\r"); break;
      default: out.push_back(c);
    }
  }
  if (quote) out.push_back('"');
  return out;
}

std::string entry_text(std::string_view program) {
  return format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Comment={} startup script\n"
      "Exec={} \n"
      "StartupNotify=false\n"
      "Terminal=false\n",
      identity::kName, identity::kName, exec_value(program));
}

Result<void, IoError> write_entry(const std::string& path) {
  const auto program = paths::program_file();
  if (!program) return fail(program.error());
  auto folder = paths::create_folders(path.substr(0, path.find_last_of('/')));
  if (!folder) return folder;
  // Like any file the desktop's own tools write there: readable by all.
  return fs::replace_file(path, entry_text(*program), fs::Durability::SurvivesCrash,
                          fs::Links::WriteTarget, fs::NewFile::Shared);
}

}  // namespace

bool is_enabled() {
  const auto path = entry_path();
  struct stat st {};
  return path && ::stat(path->c_str(), &st) == 0;
}

Result<void> set(bool enabled) {
  const auto path = entry_path();
  if (!path) return fail(format(kFailed, "no home folder"));
  if (enabled) {
    auto written = write_entry(*path);
    if (!written) return fail(format(kFailed, written.error().text));
    return ok();
  }
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return fail(format(kFailed, IoError::from_errno(errno).text));
  return ok();
}

}  // namespace wl::login::platform
