#include "cli/child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

extern char** environ;

namespace wl::cli::wrap {

namespace {

// What the starting child needs.
struct StartArgs {
  const char* path;
  char* const* argv;
  const sigset_t* to_default;
  int report;  // the write end of a close-on-exec pipe: an exec error goes there
};

// Runs in the child while we wait: only async-signal-safe calls until exec.
int start_child(void* data) {
  auto* args = static_cast<StartArgs*>(data);
  // Ignored at our start means ignored in the program, even where we catch
  // the signal meanwhile (SIGCHLD, to wait for the program).
  struct sigaction dfl {};
  struct sigaction ign {};
  dfl.sa_handler = SIG_DFL;
  ign.sa_handler = SIG_IGN;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaction(sig, sigismember(args->to_default, sig) == 1 ? &dfl : &ign, nullptr);
  }
  // The system call itself: a sanitizer's wrapper may keep signals blocked.
  sigset_t none;
  sigemptyset(&none);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, _NSIG / 8);
  execve(args->path, args->argv, environ);
  int err = errno;
  ssize_t n = ::write(args->report, &err, sizeof err);
  (void)n;
  _exit(127);
}

// The keys from the terminal (Ctrl+C, Ctrl+\) that have come so far, first
// come first: caught by the inbox (another thread may have run the handler),
// or held back by our block. A key we do not catch was ignored when we
// started: held back, it is pending all the same, but it ends nothing.
std::vector<int> keys_so_far(const signals::Inbox* inbox) {
  std::vector<int> keys;
  if (!inbox) return keys;
  auto add = [&keys](int sig) {
    if ((sig == SIGINT || sig == SIGQUIT) && std::ranges::find(keys, sig) == keys.end())
      keys.push_back(sig);
  };
  for (int sig : inbox->peek()) add(sig);
  sigset_t pending;
  if (sigpending(&pending) != 0) return keys;
  for (int sig : inbox->caught())
    if (sigismember(&pending, sig) == 1) add(sig);
  return keys;
}

// Whether a stop key from the terminal (Ctrl+Z) is held back by our block:
// we do not catch it, so it stops us the moment we unblock. One that was
// ignored when we started stays ignored, and stops nobody.
bool stop_key_pending() {
  sigset_t pending;
  struct sigaction current {};
  return sigpending(&pending) == 0 && sigismember(&pending, SIGTSTP) == 1 &&
         sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

// A started program's process id, or the key that came before it existed.
struct Started {
  pid_t pid = -1;
  int stopped_by = 0;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtimes cannot follow a child that shares our memory.
constexpr bool kShareMemoryWithChild = false;
#else
constexpr bool kShareMemoryWithChild = true;
#endif

// Starts the program, unless a key came before it existed, or returns the
// error of its exec.
// A vfork-style clone (we wait while the child shares our memory, until it
// has called exec) rather than fork, which copies the whole process, or
// posix_spawn, which leaves glibc's internal signals ignored in the new
// program.
Result<Started, int> start_program(const std::string& path, const std::vector<char*>& argv,
                                   const sigset_t& to_default, const signals::Inbox* inbox) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(errno);
  Fd read_end(report[0]), write_end(report[1]);
  StartArgs args{path.c_str(), argv.data(), &to_default, write_end.get()};

  constexpr std::size_t kStack = 64 * 1024;
  void* stack = nullptr;
  if (kShareMemoryWithChild) {
    stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                 -1, 0);
    if (stack == MAP_FAILED) return fail(errno);
  }

  // No handler of ours may run in the child before it resets them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  // A key that came before this look reached only us: the program is not
  // started.
  const std::vector<int> before = keys_so_far(inbox);
  const int key = before.empty() ? 0 : before.front();
  pid_t pid = -1;
  int start_error = 0;
  if (!key) {
#if WL_TEST_SEAMS
    if (seams::before_creating_program) seams::before_creating_program();
#endif
    if (kShareMemoryWithChild) {
      pid = clone(start_child, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                  &args);
    } else {
      pid = fork();
      if (pid == 0) start_child(&args);
    }
    if (pid < 0) {
      start_error = errno;
    } else {
      // One that came between the look and the creation reached only us as
      // well, and the wait would swallow it: pass it on. We cannot tell it
      // from one that came once the program existed, which the terminal sent
      // to the program too; twice is harmless (the program sees the key as if
      // pressed twice), where missing it would let a run the user stopped go
      // on to its end.
      for (int sig : keys_so_far(inbox)) kill(pid, sig);
      // A stop key then stops us as we unblock, and the program, which the
      // terminal did not reach, would run on behind a stopped job: it stops
      // too, and the shell's SIGCONT to the job wakes both.
      if (stop_key_pending()) kill(pid, SIGTSTP);
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (stack) munmap(stack, kStack);
  if (start_error) return fail(start_error);
  if (key) return Started{-1, key};

  write_end.reset();
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(read_end.get(), &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(exec_error);
  }
  return Started{pid};
}

int pidfd_open(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

Ended ended_of(int status) {
  if (WIFEXITED(status)) return {Ended::How::Exited, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {Ended::How::Signaled, WTERMSIG(status)};
  return {Ended::How::Exited, 1};
}

}  // namespace

Inheritance Inheritance::now() {
  Inheritance inheritance;
  sigemptyset(&inheritance.to_default_);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaddset(&inheritance.to_default_, sig);
  }
  return inheritance;
}

Child::Child(pid_t pid, int stopped_by, std::optional<signals::Inbox> inbox)
    : pid_(pid),
      stopped_by_(stopped_by),
      pidfd_(stopped_by ? -1 : pidfd_open(pid)),
      inbox_(std::move(inbox)) {}

Result<Child, int> Child::start(const Inheritance& inheritance, std::optional<signals::Inbox> inbox,
                                std::string path, const std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::size_t i = 1; i < words.size(); ++i)
    argv.push_back(const_cast<char*>(words[i].c_str()));
  argv.push_back(nullptr);
  auto started = start_program(path, argv, inheritance.to_default_, inbox ? &*inbox : nullptr);
  if (!started) return fail(started.error());
  return Child(started->pid, started->stopped_by, std::move(inbox));
}

sigset_t Child::caught_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals::kCaught) sigaddset(&set, sig);
  return set;
}

Ended Child::wait() {
  if (stopped_by_) return {Ended::How::Signaled, stopped_by_};
  // A wait the thread sanitizer knows as blocking (poll), so that our signal
  // handler runs meanwhile.
  signals::Inbox* inbox = inbox_ ? &*inbox_ : nullptr;
  for (;;) {
    int status = 0;
    const pid_t waited = waitpid(pid_, &status, inbox ? WNOHANG : 0);
    if (waited == pid_) return ended_of(status);
    if (waited < 0 && errno != EINTR) return {Ended::How::Lost, errno};
    if (!inbox) continue;
    pollfd ready[2] = {{inbox->fd(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
    if (poll(ready, pidfd_ ? 2 : 1, -1) < 0 && errno != EINTR) {
      // Nothing passes signals on from here: SIGTERM ends us again rather
      // than being swallowed unseen.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig : inbox->caught()) sigaction(sig, &dfl, nullptr);
      inbox = nullptr;
      continue;
    }
    for (int sig : inbox->take())
      if (sig == SIGHUP || sig == SIGTERM) kill(pid_, sig);
  }
}

}  // namespace wl::cli::wrap
