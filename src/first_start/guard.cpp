#include "first_start/guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "build_settings.h"
#include "common/env.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"
#include "first_start/record.h"
#include "ipc/socket.h"

extern char** environ;

namespace wl::first_start {

namespace {

constexpr char kLog[] = "wakelantern_lib::updater";

// A request without the token: its answer, a refusal, shows that the new
// program reads and answers requests, and it changes and counts nothing.
constexpr std::string_view kAsk = "{\"token\":\"\",\"cmd\":\"status\"}\n";

// How often the socket is tried again while the new program has not bound
// it; how long a program that was asked to stop may take; how long putting
// the old files back waits for another change of the program's files.
constexpr int kRetryMs = 100;
constexpr int kStopMs = 10'000;
constexpr long kLockMs = std::chrono::milliseconds(kProgramLockWait).count();

// Everything below runs in the guard: system calls only.

long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1'000'000L;
}

void pause_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::string_view error_text(int err) {
  const char* text = ::strerrordesc_np(err);
  return text ? text : "unknown error";
}

void warn(std::initializer_list<std::string_view> parts) {
  log::write_signal_safe(log::Level::Warn, kLog, parts);
}

void close_all_but(std::initializer_list<int> keep, int a, int b) {
  int open[16];
  std::size_t n = 0;
  for (int fd : keep)
    if (fd > 2 && n < std::size(open)) open[n++] = fd;
  for (int fd : {a, b})
    if (fd > 2 && n < std::size(open)) open[n++] = fd;
  std::sort(open, open + n);
  unsigned from = 3;
  auto close_to = [&](unsigned last) {
    if (from > last) return;
    if (::close_range(from, last, 0) != 0)
      for (unsigned fd = from; fd <= std::min(last, 65535u); ++fd) ::close(static_cast<int>(fd));
  };
  for (std::size_t i = 0; i < n; ++i) {
    close_to(static_cast<unsigned>(open[i]) - 1);
    from = static_cast<unsigned>(open[i]) + 1;
  }
  close_to(~0U);
}

// Signals as a launch leaves them, but for SIGPIPE, which the guard's own
// writes to a closed standard error must not die of.
void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int send_signal(int pidfd, pid_t pid, int sig) {
  if (pidfd >= 0) return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
  // Without a process descriptor the parent is only signalled while it is
  // still the parent: its id cannot have gone to another process then.
  return ::getppid() == pid ? ::kill(pid, sig) : -1;
}

// The program's lock (see ProgramLock), waited for a while; -1 without it.
int take_lock(const char* path) {
  const int fd = open_lock_file(path);
  if (fd < 0) return -1;
  for (const long end = now_ms() + kLockMs;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if ((errno != EWOULDBLOCK && errno != EINTR) || now_ms() >= end) break;
    pause_ms(kRetryMs);
  }
  ::close(fd);
  return -1;
}

bool write_file(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  const bool ok = done == text.size() && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

Result<Guard> Guard::prepare(const Watch& watch) {
  Guard g;
  auto address = ipc::socket_address(watch.socket);
  if (!address) return fail(address.error().text);
  g.address_ = *address;
  g.targets_ = watch.targets;
  g.old_ = watch.old;
  for (std::size_t i = 0; i < watch.targets.size(); ++i)
    g.folders_[i] = fs::parent_of(watch.targets[i]);
  g.lock_ = program_lock_path(watch.targets[kExecutable]);
  g.failed_ = watch.failed;
  g.failed_new_ = format("{}.new-{}", watch.failed, static_cast<long>(::getpid()));
  g.failed_text_ = failed_record(watch.version);
  g.pending_ = watch.pending;
  g.version_ = watch.version;
  g.died_ = format("Wakelantern {} ended before it answered", watch.version);
  g.hung_ = format("Wakelantern {} did not answer within {} s", watch.version,
                   std::chrono::duration_cast<std::chrono::seconds>(watch.limit).count());
  g.failed_before_ = format("Wakelantern {} could not start before", watch.version);
  g.watched_ = ::getpid();
  // Kernels before 5.3 have none: the guard then watches its parent's id.
  g.pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, g.watched_, 0)));
  g.limit_ms_ = static_cast<long>(watch.limit.count());
#if WL_TEST_SEAMS
  if (auto cut = env_value("WL_TEST_GUARD_CUT_AFTER")) g.cut_after_ = std::atoi(cut->c_str());
#endif
  return g;
}

Result<pid_t> Guard::start(std::initializer_list<int> keep, int exit_note) const {
  const pid_t pid = ::fork();
  if (pid < 0) return fail(format("cannot start the guard: {}", errno_text(errno)));
  if (pid > 0) return pid;
  // Nothing of the parent's stays open in the guard but what it needs: a
  // bus connection or a lock held here would outlive the parent.
  close_all_but(keep, pidfd_.get(), exit_note);
  reset_signals();
  run(exit_note);
}

void Guard::undo_here() const {
  undo(failed_before_.c_str());
}

// Connects and asks; the connection, or -1 while nobody listens, or while
// another process does.
int Guard::ask(Watching& w) const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
    ::close(fd);
    return -1;
  }
  // Only an answer of the watched process shows that the new program
  // serves. The old one serves the same socket until its restart stops the
  // channel, and a start in between must not take its answer for the new
  // program's. The peer of a connection is whoever listens on the socket;
  // its process id names the watched program only while that still runs
  // (once it is gone the id may go to another process), so the process is
  // looked at after the peer.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != watched_ ||
      gone(0)) {
    ::close(fd);
    if (!w.stranger_told) {
      w.stranger_told = true;
      char pid[16];
      const auto end = std::to_chars(pid, pid + sizeof pid, static_cast<long>(peer.pid)).ptr;
      log::write_signal_safe(
          log::Level::Info, kLog,
          {"process ", std::string_view(pid, static_cast<std::size_t>(end - pid)),
           " serves the control socket; waiting for Wakelantern ", version_, " to answer"});
    }
    return -1;
  }
  // A listener that has not begun to serve still takes the connection and
  // the request; the answer comes once it serves. The request fits in an
  // empty socket buffer: sending it never waits.
  if (::send(fd, kAsk.data(), kAsk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kAsk.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether a program listens on the socket now that the watched one is gone:
// another start, which the old program must not be put back under.
bool Guard::someone_else_listens() const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool listens =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0 ||
      errno == EAGAIN;
  ::close(fd);
  return listens;
}

bool Guard::gone(int timeout_ms) const {
  if (pidfd_) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return r > 0;
  }
  for (const long end = now_ms() + timeout_ms;;) {
    if (::getppid() != watched_) return true;
    if (timeout_ms >= 0 && now_ms() >= end) return false;
    pause_ms(kRetryMs);
  }
}

void Guard::stop_watched() const {
  const int pidfd = pidfd_.get();
  if (send_signal(pidfd, watched_, SIGTERM) == 0 && gone(kStopMs)) return;
  send_signal(pidfd, watched_, SIGKILL);
  gone(-1);
}

// One wait for whatever comes first: the answer, the exit note, the
// parent's end or the deadline.
Guard::Verdict Guard::wait_for_news(Watching& w) const {
  const int pidfd = pidfd_.get();
  if (w.asked < 0) w.asked = ask(w);
  pollfd fds[3];
  nfds_t n = 0;
  const int asked_at = w.asked >= 0 ? static_cast<int>(n++) : -1;
  if (asked_at >= 0) fds[asked_at] = {w.asked, POLLIN, 0};
  const int note_at = w.note >= 0 ? static_cast<int>(n++) : -1;
  if (note_at >= 0) fds[note_at] = {w.note, POLLIN, 0};
  const int pid_at = pidfd >= 0 ? static_cast<int>(n++) : -1;
  if (pid_at >= 0) fds[pid_at] = {pidfd, POLLIN, 0};
  const long left = std::max(w.deadline_ms - now_ms(), 0L);
  // Without a connection, or without a process descriptor, look again soon.
  const long wait = w.asked >= 0 && pidfd >= 0 ? left : std::min<long>(left, kRetryMs);
  if (::poll(fds, n, static_cast<int>(wait)) < 0 && errno != EINTR) pause_ms(kRetryMs);

  // An answer counts while the program runs: once it is gone, whoever wrote
  // the answer (a process that inherited its socket, or one that got its
  // process id) is not the program, and its end decides.
  const bool ended =
      (pid_at >= 0 && fds[pid_at].revents != 0) || (pidfd < 0 && ::getppid() != watched_);
  if (asked_at >= 0 && fds[asked_at].revents != 0 && !ended) {
    char c;
    if (::recv(w.asked, &c, 1, MSG_DONTWAIT) == 1) return Verdict::Answered;
    // Closed unanswered: a listener that went, or not the program's.
    ::close(w.asked);
    w.asked = -1;
  }
  if (note_at >= 0 && fds[note_at].revents != 0) {
    unsigned char code = 1;
    const ssize_t got = ::read(w.note, &code, 1);
    // Ended by itself with success: it handed over to a running one, or
    // was told to quit before it served. Nothing to undo.
    if (got == 1 && code == 0) return Verdict::HandedOver;
    if (got == 1) {
      gone(kStopMs);
      return Verdict::Ended;
    }
    if (got >= 0) {
      ::close(w.note);
      w.note = -1;
    }
  }
  if (ended) return Verdict::Ended;
  if (now_ms() >= w.deadline_ms) return Verdict::Hung;
  return Verdict::Waiting;
}

void Guard::run(int exit_note) const {
  Watching w;
  w.note = exit_note;
  w.deadline_ms = now_ms() + limit_ms_;
  Verdict verdict;
  while ((verdict = wait_for_news(w)) == Verdict::Waiting) {
  }
  switch (verdict) {
    case Verdict::Answered: keep_new();
    case Verdict::HandedOver:
      // The record stays: the next start of the new files is watched.
      ::_exit(0);
    case Verdict::Ended:
      if (someone_else_listens()) ::_exit(0);
      undo(died_.c_str());
    case Verdict::Hung:
    case Verdict::Waiting: break;
  }
  stop_watched();
  undo(hung_.c_str());
}

// The new program stays: the record goes, and with it the old copies.
// Removed in this order, a guard killed half-way leaves copies that the
// program removes at its next start, never a record whose copies are gone.
void Guard::keep_new() const {
  ::unlink(pending_.c_str());
  const int lock = take_lock(lock_.c_str());
  if (lock >= 0) {
    for (const auto& old : old_)
      if (!old.empty()) ::unlink(old.c_str());
    ::close(lock);
  }
  ::_exit(0);
}

void Guard::record_failure() const {
  if (!write_file(failed_new_.c_str(), failed_text_) ||
      ::rename(failed_new_.c_str(), failed_.c_str()) != 0) {
    warn({"could not record the failed version ", version_, " in ", failed_, ": ",
          error_text(errno)});
    ::unlink(failed_new_.c_str());
  }
}

void Guard::step_done() const {
  // Test builds only set it: the guard dies between two steps, as a kill or
  // a power cut would end it.
  if (cut_after_ >= 0 && ++steps_ >= cut_after_) ::raise(SIGKILL);
}

// The record stays: it accounts for what is left (the new files, the old
// copies, a file the update added), and the next start judges it.
void Guard::give_up(const char* why, int lock) const {
  for (const auto& folder : folders_) fs::sync_folder(folder);
  if (lock >= 0) ::close(lock);
  log::write_signal_safe(log::Level::Error, kLog,
                         {"Update failed: ", why, "; the old program could not be put back"});
  ::_exit(1);
}

// All or nothing: the old program starts only when every file is back. Each
// step leaves a state that the next start recovers from, should the guard
// be killed after it: the record of the first start stays until the last.
void Guard::undo(const char* why) const {
  const int lock = take_lock(lock_.c_str());
  if (lock < 0) warn({"putting the old program back without the lock ", lock_});
  // Decided: the version is not installed again at exit, however far the
  // undo gets.
  record_failure();
  step_done();
  // Every old copy first: with one missing, nothing is renamed or removed,
  // for half of the old program would not start either.
  struct stat copies[kProgramFileNames.size()] = {};
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (old_[i].empty()) continue;
    const int copy = open_own_file(old_[i].c_str(), copies[i]);
    if (copy < 0) {
      warn({"cannot put back ", targets_[i], ": its old copy ", old_[i],
            " is missing or no file of this user"});
      give_up(why, lock);
    }
    ::close(copy);
  }
  // The executable first, the opposite of the order they were put in place:
  // a start in between finds the old executable, which puts its own
  // modules back from their old copies and removes a module the update
  // added, as the record says.
  for (std::size_t i = targets_.size(); i-- > 0;) {
    if (old_[i].empty()) continue;
    if (!rename_checked(old_[i].c_str(), targets_[i].c_str(), copies[i])) {
      warn({"could not put back ", targets_[i], " from ", old_[i], ": ", error_text(errno)});
      give_up(why, lock);
    }
    step_done();
  }
  // Then what the update added. Should that fail, the record stays, and the
  // old program's start removes it by the record.
  bool all_gone = true;
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (!old_[i].empty()) continue;
    if (::unlink(targets_[i].c_str()) != 0 && errno != ENOENT) {
      warn({"could not remove ", targets_[i], ": ", error_text(errno),
            "; the old program's start removes it"});
      all_gone = false;
    }
    step_done();
  }
  for (const auto& folder : folders_) fs::sync_folder(folder);
  if (all_gone) {
    ::unlink(pending_.c_str());
    step_done();
  }
  if (lock >= 0) ::close(lock);
  warn({"Update failed: ", why, "; the old program is back"});

  // The old program starts as a launch would start it.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  const std::string& executable = targets_[kExecutable];
  char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
  ::execve(executable.c_str(), argv, environ);
  log::write_signal_safe(log::Level::Error, kLog,
                         {"Could not start ", executable, " again: ", error_text(errno)});
  ::_exit(1);
}

}  // namespace wl::first_start
