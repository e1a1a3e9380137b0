#pragma once

// Where this program keeps its files, and how paths are shown to people.
// Nothing here keeps state: every call reads the environment afresh. Safe from
// any thread as long as nobody changes the environment meanwhile.

#include <optional>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "common/io_error.h"
#include "common/result.h"

namespace wl::paths {

// The files of the support folder.
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kTokenFile = "ctl.token";
inline constexpr std::string_view kSocketFile = "ctl.sock";
inline constexpr std::string_view kUsageFile = "usage.json";
inline constexpr std::string_view kUpdatesFile = "updates.json";
// Held locked by the running application (a second one finds it taken).
inline constexpr std::string_view kLockFile = "app.lock";

// HOME when it is set and not empty, else the user database's entry when that
// is not empty.
std::optional<std::string> home_dir();

// The per-user support folder: the configuration folder (an absolute
// XDG_CONFIG_HOME, else .config in the home folder, else TMPDIR or /tmp) joined
// with the product identifier. Never fails and creates nothing.
std::string support_dir();

// `name` in the support folder, for readers: nothing is checked or made.
std::string support_file(std::string_view name);

// Creates `path` and every missing parent (0777 less the umask). An existing
// folder is fine.
Result<void, IoError> create_folders(const std::string& path);

// What a symbolic link standing where a private folder should be means.
enum class FolderLinks {
  FollowOwn,  // a link of ours to a folder of ours is the folder
  Refuse,     // any link is refused: nothing is written where it points
};

// Makes the folder `path` (whose parent must exist) private to this user and
// opens it: creates it with mode 0700 when missing, tightens one of ours that
// others can reach to 0700, and refuses a folder (or a symbolic link) of
// another user and anything that is not a folder, naming the path.
Result<Fd, IoError> ensure_private_folder(const std::string& path, FolderLinks links);

// Makes sure the support folder exists and is private, and returns its path.
// Every writer into the folder goes through here first. Creates missing
// parents as usual and the folder itself with mode 0700; tightens a folder of
// ours that others can reach to 0700; refuses a folder (or a symbolic link)
// of another user and anything that is not a folder, naming the path. This is
// what keeps another user from planting the socket, the token or a link in
// the shared temporary folder.
Result<std::string, IoError> ensure_support_dir();

// `name` in the support folder once ensure_support_dir has accepted the
// folder: for writers. The error is ensure_support_dir's.
Result<std::string, IoError> ensure_support_file(std::string_view name);

// The support folder's path when it exists and ensure_support_dir would
// accept it as it stands; otherwise the same refusal, or NotFound when it does
// not exist. Creates and changes nothing, for readers that must not write. A
// folder of ours that others can reach is accepted: reading from it is safe,
// and the next writer tightens it.
Result<std::string, IoError> existing_support_dir();

// A fresh control token (32 lowercase hex digits, random version-4 UUID form)
// written alone into ctl.token with mode 0600, replacing any earlier file.
Result<std::string, IoError> write_token();

// ctl.token's text without surrounding white space. Text that is not UTF-8,
// anything but a regular file (naming the path) and a file over 4096 bytes
// are errors.
Result<std::string, IoError> read_token();

// The path for display: "~" for the home folder, "~/rest" inside it (compared
// component by component), any other path unchanged; bytes that are not UTF-8
// show as U+FFFD.
std::string tilde(std::string_view path);

// The file that is this program, for starting it again or pointing at it:
// the packaged application file named by APPIMAGE when the running executable
// really runs from that package, else the running executable with symbolic
// links resolved.
Result<std::string, IoError> program_file();

}  // namespace wl::paths
