#pragma once

// Controller: the one owner of the running application's keep-awake state:
// the session the user started, the commands that wrappers registered, the
// settings and two cached flags. It also loads, changes and saves the
// settings file.
//
// Thread-safety: none of its own. The application keeps the one Controller
// behind one mutex, and every call below, release callbacks included, runs
// with that mutex held by the caller. Starting, replacing and ending a
// session block under that mutex until the keep-awake worker has taken or
// released the inhibitors.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "awake/awake.h"
#include "common/result.h"
#include "controller/settings.h"
#include "controller/status.h"

namespace wl::controller {

using WallTime = std::chrono::system_clock::time_point;
// Reads the wall clock. Tests hand in their own.
using WallClock = std::function<WallTime()>;

// Asks a wrapper to give up its own keep-awake hold. Called at most once, on
// whichever thread turns keeping awake off, under the controller mutex: it
// must not lock the controller, and it reports nothing back.
using ReleaseCallback = std::function<void()>;

// The reason every session's inhibitors carry.
inline constexpr std::string_view kSessionReason = "Wakelantern is on";

struct Session {
  awake::Awake awake_handle;
  // The requested length grown by every extension (saturating at
  // 4294967295), and the end; both none for a session without time limit.
  std::optional<std::uint32_t> total_seconds;
  std::optional<WallTime> ends_at;
};

// "on", "yes", "true", "1" and "off", "no", "false", "0", trimmed of Unicode
// white space, ASCII letters in any case. The error quotes the text as given.
Result<bool> parse_bool(std::string_view text);

class Controller {
 public:
  // No session, no commands, next command id 1, both flags false.
  explicit Controller(Settings settings = {}, WallClock clock = {});

  // The settings from settings.json in the support folder; the defaults when
  // the file is missing, unreadable or invalid, or the folder is refused.
  // Never fails and writes nothing.
  static Controller load();

  Controller(Controller&&) noexcept = default;
  Controller& operator=(Controller&&) noexcept = default;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Starts a session of `seconds`, or without time limit, replacing any
  // running one. The new inhibitors are held before the old ones are let
  // go; a failure leaves the running session exactly as it was.
  Result<void> start(std::optional<std::uint32_t> seconds);

  // Moves a timed session's end later (counting from now when it has already
  // passed); starts a timed session when none runs.
  Result<void> extend(std::uint32_t seconds);

  // Ends the session and releases every held command, calling each release
  // callback once, in registration order. Whether anything was on.
  bool turn_off();

  // Ends the session, if one runs, without touching the held commands (the
  // status monitor's end of a session). Whether one ran.
  bool end_session();

  // Unregisters every held command without calling its release callback:
  // each wrapper keeps its own hold, as when the application ends without
  // a word (a restart into an updated program).
  void forget_commands();

  // Registers a wrapped command; name and cwd are stored as given.
  std::uint32_t add_command(std::string name, std::string cwd, std::uint32_t pid,
                            ReleaseCallback release);

  // Unregisters a command without calling its release callback. The removed
  // command with its elapsed time, or none for an unknown id.
  std::optional<CommandStatus> remove_command(std::uint32_t id);

  // A snapshot, with `update` left for the caller to fill.
  Status status() const;

  // Changes the setting of the key `word` (setting_keys.h) from its text,
  // saves, and for "display" rebuilds a running session's inhibitors when the
  // value changed.
  Result<void> set(std::string_view word, std::string_view value);

  // Writes settings.json in the support folder. The file is replaced as a
  // whole, so a crash leaves either the old text or the new one.
  Result<void> save() const;

  // Makes a length just used explicitly the default of the next "on" (none:
  // no time limit) and saves, when it differs from the default. A failed
  // save keeps the new default in memory and is the answer.
  Result<void> remember_default_length(std::optional<std::uint32_t> seconds);

  const std::optional<Session>& session() const { return session_; }

  // The controller's clock: the one every end time and run time is read by.
  WallTime now() const { return clock_(); }

  const Settings& settings() const { return settings_; }

  bool on_battery_cached() const { return on_battery_cached_; }
  void set_on_battery_cached(bool on_battery) { on_battery_cached_ = on_battery; }

  bool start_at_login() const { return start_at_login_; }
  void set_start_at_login(bool enabled) { start_at_login_ = enabled; }

  std::uint32_t next_id() const { return next_id_; }
  void set_next_id_for_testing(std::uint32_t id) { next_id_ = id; }

 private:
  struct Held {
    CommandStatus info;  // elapsed_seconds stays 0 here
    WallTime started;
    ReleaseCallback release;
  };

  std::optional<Session> session_;
  std::vector<Held> held_;  // in registration order
  Settings settings_;
  std::uint32_t next_id_ = 1;
  bool on_battery_cached_ = false;
  bool start_at_login_ = false;
  WallClock clock_;
};

}  // namespace wl::controller
