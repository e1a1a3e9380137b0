#pragma once

// The self-updater of the desktop application: a check at start and every
// six hours; a newer release is announced once per version, or, with
// installUpdates on, downloaded silently; installed on request (then the
// application restarts) or at exit.
//
// Lock order: the controller's lock (inside Host::installs_updates and
// Host::refresh) is never taken while the update mutex is held, and the
// update mutex never while the controller's is held. The install mutex is
// apart from both: it is held only around putting files in place.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "controller/status.h"
#include "updater/facility.h"
#include "updater/install.h"
#include "updater/state.h"

namespace wl::updater {

// What the updater needs of the application. Called with no updater lock
// held, from the check thread, the install task or the UI thread.
class Host {
 public:
  virtual ~Host() = default;
  // Pushes the current status, with its update record, to tray and page.
  virtual void refresh() = 0;
  // The installUpdates setting.
  virtual bool installs_updates() = 0;
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // Ends the application through its ordinary exit path and then starts
  // the installed executable in its place. Returns at once.
  virtual void restart(const Installed& installed) = 0;
};

// Runs a task apart from the caller; throws when it cannot.
using Spawn = std::function<void(std::function<void()> task)>;

// A detached thread per task.
void spawn_thread(std::function<void()> task);

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  // Builds the facility for one check or install; installs pass `gate`.
  using Obtain = std::function<Result<std::shared_ptr<Facility>>(ExitGate& gate)>;

  Updater(std::shared_ptr<Host> host, Obtain obtain, Seen seen, Spawn spawn = spawn_thread);

  // One check, with its background download; on the check thread only.
  void check();
  // Starts installing the found update (downloading it first when no
  // package is stored); ignored without one or while an install runs.
  void install();
  // At exit with installUpdates on: installs a stored package, without
  // restarting. Closes the way for any install after it.
  void install_on_exit();
  // Records `version` as dismissed.
  void dismiss(const std::string& version);

  std::optional<controller::UpdateStatus> status();
  // Sets the download progress; whether it changed.
  bool set_progress(std::uint8_t percent);

 private:
  void install_task(const Descriptor& release, Package package);
  // Logs `why` and shows `sentence` in the update record.
  void install_failed(const std::string& why, std::string sentence = kInstallFailed);

  Updates updates_;
  std::shared_ptr<Host> host_;
  Obtain obtain_;
  Spawn spawn_;
  // One install at a time; never held while waiting for the UI thread.
  std::mutex install_mutex_;
  std::optional<std::string> installed_;  // version; guarded by install_mutex_
  ExitGate gate_;
};

// The application's updater, for the whole process.

// Reads updates.json, registers the update state and starts the check
// thread (a check at once, then one `check_interval` after each ended),
// with the endpoint and key of the application's configuration (see
// configured()); without them it logs why and starts nothing. Call once,
// from the setup step.
void start(std::shared_ptr<Host> host, const appctx::AppContext& context);

// Each does nothing (or gives none) before start().
std::optional<controller::UpdateStatus> status();
void install();
void dismiss(const std::string& version);
void install_on_exit();

// Removes what installs left beside the program's files, the old files an
// update kept so that it could be undone among them, but for the old copies
// of a first start whose guard has not had its answer yet. Call once the
// program has started: its control socket answers.
void remove_leftovers();

// Replaces the process with the installed executable, started afresh
// without arguments, as a launch would start it, and watched by a guard
// forked just before (first_start/guard.h). Call after the exit path, with
// the single-instance name released. Should that fail, puts the old files
// back and starts the old program instead. Does not return: when neither
// starts, the failure is logged and the process exits with 1.
[[noreturn]] void exec_program(const Installed& installed);

}  // namespace wl::updater
