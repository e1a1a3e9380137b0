#include "updater/updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

#include "common/dir.h"
#include "common/io_error.h"
#include "common/log.h"
#include "common/text.h"
#include "common/thread.h"
#include "first_start/record.h"
#include "paths/paths.h"

namespace wl::updater {

namespace {

constexpr char kLog[] = "wakelantern_lib::updater";

std::string what_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

void spawn_thread(std::function<void()> task) {
  auto started = spawn_detached("update install", std::move(task));
  if (!started) throw std::runtime_error(started.error().text);
}

Updater::Updater(std::shared_ptr<Host> host, Obtain obtain, Seen seen, Spawn spawn)
    : updates_([&] {
        State state;
        state.seen = std::move(seen);
        return state;
      }()),
      host_(std::move(host)),
      obtain_(std::move(obtain)),
      spawn_(std::move(spawn)) {}

void Updater::check() {
  auto facility = obtain_(gate_);
  if (!facility) return log::info(kLog, format("Update check failed: {}", facility.error()));
  auto checked = (*facility)->check();
  if (!checked) return log::info(kLog, format("Update check failed: {}", checked.error()));
  if (!*checked) return;
  const Descriptor release = std::move(**checked);

  // The controller's lock, taken and released before the update mutex.
  const bool install_updates = host_->installs_updates();
  // Nothing is fetched for a copy that no install could replace.
  bool installable = true;
  if (install_updates) {
    if (auto can = (*facility)->can_install(); !can) {
      log::info(kLog, format("Update not downloaded: {}", can.error().detail));
      installable = false;
    }
  }
  bool announce = false;
  bool download = false;
  {
    auto state = updates_.lock();
    if (!state->found || state->found->descriptor.version != release.version) {
      state->found = Found{release, nullptr};
      state->error.reset();
    }
    if (install_updates) {
      download = installable && !state->installing && !state->found->package;
    } else if (state->seen.notified != release.version) {
      state->seen.notified = release.version;
      save(state->seen);
      announce = true;
    }
  }
  host_->refresh();
  if (announce)
    host_->notify(format("Wakelantern {} is available", release.version),
                  "Open Wakelantern from the menu bar to update.");
  if (!download) return;

  auto package = (*facility)->download(release, nullptr);
  if (!package) return log::info(kLog, format("Update download failed: {}", package.error()));
  {
    auto state = updates_.lock();
    if (state->found && state->found->descriptor.version == release.version)
      state->found->package = std::move(*package);
  }
  host_->refresh();
}

void Updater::install() {
  Descriptor release;
  Package package;
  {
    auto state = updates_.lock();
    if (!state->found || state->installing) return;
    release = state->found->descriptor;
    package = state->found->package;
    state->installing = true;
    state->error.reset();
    state->progress = package ? std::nullopt : std::optional<std::uint8_t>(0);
  }
  host_->refresh();
  try {
    spawn_([self = shared_from_this(), release, package] {
      try {
        self->install_task(release, package);
      } catch (...) {
        self->install_failed(what_of(std::current_exception()));
      }
    });
  } catch (...) {
    install_failed("the install task cannot start: " + what_of(std::current_exception()));
  }
}

void Updater::install_task(const Descriptor& release, Package package) {
  auto facility = obtain_(gate_);
  if (!facility) return install_failed(facility.error());
  if (auto can = (*facility)->can_install(); !can)
    return install_failed(can.error().detail, refused_sentence(can.error()));
  if (!package) {
    std::uint64_t downloaded = 0;
    auto got = (*facility)->download(
        release, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
          downloaded = chunk > std::numeric_limits<std::uint64_t>::max() - downloaded
                           ? std::numeric_limits<std::uint64_t>::max()
                           : downloaded + chunk;
          if (!total || *total == 0) return;
          if (set_progress(percent_of(downloaded, *total))) host_->refresh();
        });
    if (!got) return install_failed(got.error());
    package = std::move(*got);
  }

  Result<Installed> installed = fail(std::string());
  {
    std::lock_guard lock(install_mutex_);
    installed = (*facility)->install(release, *package);
    if (installed) installed_ = release.version;
  }
  if (!installed) return install_failed(installed.error());
  // The state stays "installing" until the process is gone.
  host_->restart(*installed);
}

void Updater::install_failed(const std::string& why, std::string sentence) {
  log::warn(kLog, format("Update failed: {}", why));
  {
    auto state = updates_.lock();
    state->installing = false;
    state->progress.reset();
    state->error = std::move(sentence);
  }
  host_->refresh();
}

void Updater::install_on_exit() {
  // Whatever happens here, no install renames files after the exit path.
  struct CloseGate {
    ExitGate& gate;
    ~CloseGate() { gate.close(); }
  } close_gate{gate_};

  if (!host_->installs_updates()) return;
  std::optional<Found> taken;
  {
    auto state = updates_.lock();
    taken = std::move(state->found);
    state->found.reset();
  }
  if (!taken || !taken->package) return;

  // The UI thread must not wait for an install task; one that holds the
  // mutex is left to the gate.
  std::unique_lock lock(install_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return log::info(kLog, "an update is being installed; left to finish");
  // A restart after an install brings us here with the same package.
  if (installed_ == taken->descriptor.version) return;
  // A version whose program could not start once is installed only on
  // request.
  if (first_start::failed_version() == taken->descriptor.version)
    return log::info(kLog, format("not installing {} at exit: it could not start before",
                                  taken->descriptor.version));
  auto facility = obtain_(gate_);
  Result<Installed> installed = facility ? (*facility)->install(taken->descriptor, *taken->package)
                                         : Result<Installed>(fail(facility.error()));
  // Installed, the next start is the new program's first: the install's
  // record tells its entry to watch it.
  if (!installed)
    return log::warn(kLog, format("Could not install the update: {}", installed.error()));
}

void Updater::dismiss(const std::string& version) {
  {
    auto state = updates_.lock();
    state->seen.dismissed = version;
    save(state->seen);
  }
  host_->refresh();
}

std::optional<controller::UpdateStatus> Updater::status() {
  return status_of(*updates_.lock());
}

bool Updater::set_progress(std::uint8_t percent) {
  auto state = updates_.lock();
  const bool changed = state->progress != percent;
  state->progress = percent;
  return changed;
}

namespace {

// The slow way for kernels without close_range's CLOEXEC flag.
void mark_close_on_exec() {
  Dir dir = open_dir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

// Registered once by start() and never removed or destroyed: background
// threads use it until the process ends.
std::atomic<Updater*> g_updater{nullptr};
std::shared_ptr<Updater>* g_owner = nullptr;  // written once, before g_updater

[[noreturn]] void check_loop(std::shared_ptr<Updater> updater, std::chrono::seconds interval) {
  for (;;) {
    try {
      updater->check();
    } catch (...) {
      log::info(kLog, format("Update check failed: {}", what_of(std::current_exception())));
    }
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace

void start(std::shared_ptr<Host> host, const appctx::AppContext& context) {
  auto configuration = configured(context);
  if (!configuration) {
    log::warn(kLog, format("update checks are off: {}", configuration.error()));
    return;
  }
  Config config = std::move(configuration).value();
  const auto interval = config.check_interval;
  auto updater = std::make_shared<Updater>(
      std::move(host), [config](ExitGate& gate) { return obtain(config, gate); }, load_seen());
  g_owner = new std::shared_ptr<Updater>(updater);
  g_updater.store(updater.get(), std::memory_order_release);
  auto started =
      spawn_detached("update checks", [updater, interval] { check_loop(updater, interval); });
  if (!started)
    log::warn(kLog, format("update checks are off: no thread for them: {}", started.error().text));
}

std::optional<controller::UpdateStatus> status() {
  Updater* u = g_updater.load(std::memory_order_acquire);
  return u ? u->status() : std::nullopt;
}

void install() {
  if (Updater* u = g_updater.load(std::memory_order_acquire)) u->install();
}

void dismiss(const std::string& version) {
  if (Updater* u = g_updater.load(std::memory_order_acquire)) u->dismiss(version);
}

void install_on_exit() {
  if (Updater* u = g_updater.load(std::memory_order_acquire)) u->install_on_exit();
}

void remove_leftovers() {
  auto files = running_program();
  if (!files) return;
  // The old copies of a first start still watched are the guard's to
  // remove once it has its answer: this program may yet die before that.
  const auto awaiting = first_start::copies_awaiting_first_start(*files);
  const std::size_t removed = wl::remove_leftovers(*files, {awaiting.begin(), awaiting.end()}) +
                              first_start::remove_unfinished_records();
  if (removed) log::info(kLog, format("removed {} files left by an earlier install", removed));
}

void exec_program(const Installed& installed) {
  // Start as a launch would: no signal blocked or ignored by libraries of
  // this process (GLib ignores SIGPIPE) passes on to the new program.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // Nor a descriptor that a library opened without close-on-exec.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_close_on_exec();
  const std::string& executable = installed.targets[kExecutable];

  // The new program takes this process's place; a guard of its own watches
  // it start, and puts this program back should it not. The new program
  // finds its end of the exit note open and tells the guard how it ended,
  // as a first start after an install at exit does.
  std::optional<first_start::Started> watched;
  first_start::Watch watch{installed.targets,
                           installed.old,
                           installed.version,
                           paths::support_file(paths::kSocketFile),
                           paths::support_file(first_start::kFailedFile),
                           installed.pending,
                           installed.start_limit};
  if (auto started = first_start::start_guard(watch)) {
    watched = std::move(*started);
    ::fcntl(watched->note.get(), F_SETFD, 0);
  } else {
    log::warn(kLog, format("the updated program's start is not watched: {}", started.error()));
  }

  char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
  std::fflush(nullptr);
  ::execv(executable.c_str(), argv);
  log::error(kLog,
             format("Could not start the updated program {}: {}", executable, errno_text(errno)));
  if (watched) {
    ::kill(watched->guard, SIGKILL);
    while (::waitpid(watched->guard, nullptr, 0) < 0 && errno == EINTR) {
    }
    watched->note.reset();
  }
  // The old program, back in its place, starts instead; no first start of
  // the new files is left to watch.
  if (auto back = put_back(installed); !back) {
    log::error(kLog, format("Could not put the old program back: {}", back.error()));
    ::_exit(1);
  }
  ::unlink(installed.pending.c_str());
  std::fflush(nullptr);
  ::execv(executable.c_str(), argv);
  log::error(kLog, format("Could not start {} again: {}", executable, errno_text(errno)));
  ::_exit(1);
}

}  // namespace wl::updater
