#include "cli/wrap.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "awake/awake.h"
#include "cli/output.h"
#include "cli/signals.h"
#include "common/fd.h"
#include "common/fs.h"
#include "common/io_error.h"
#include "common/text.h"
#include "common/utf8.h"
#include "duration/duration.h"
#include "ipc/client.h"
#include "paths/paths.h"

extern char** environ;

namespace wl::cli::wrap {

namespace {

constexpr std::uint8_t kNotice = 0;
constexpr std::uint8_t kSuccess = 1;
constexpr std::uint8_t kFailure = 2;

// The runner's own keep-awake handle, shared with the release callback: the
// first of them to let go of it releases the inhibitors.
struct AwakeCell {
  std::mutex mutex;
  std::optional<awake::Awake> handle;  // guarded by mutex
};

// The signals we were started with ignored (nohup's SIGHUP, for one): the
// program inherits those. Everything else it gets at its default, whatever
// the libraries loaded since did to our own dispositions (GIO ignores
// SIGPIPE process-wide).
sigset_t signals_to_default() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  return set;
}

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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtimes cannot follow a child that shares our memory.
constexpr bool kShareMemoryWithChild = false;
#else
constexpr bool kShareMemoryWithChild = true;
#endif

// Starts the program and returns 0, or the error of its exec. A vfork-style
// clone (we wait while the child shares our memory, until it has called
// exec) rather than fork, which copies the whole process, or posix_spawn,
// which leaves glibc's internal signals ignored in the new program.
int start_program(const std::string& path, const std::vector<char*>& argv,
                  const sigset_t& to_default, pid_t* child) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  Fd read_end(report[0]), write_end(report[1]);
  StartArgs args{path.c_str(), argv.data(), &to_default, write_end.get()};

  constexpr std::size_t kStack = 64 * 1024;
  void* stack = nullptr;
  if (kShareMemoryWithChild) {
    stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                 -1, 0);
    if (stack == MAP_FAILED) return errno;
  }

  // No handler of ours may run in the child before it resets them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid;
  if (kShareMemoryWithChild) {
    pid = clone(start_child, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                &args);
  } else {
    pid = fork();
    if (pid == 0) start_child(&args);
  }
  int start_error = pid < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (stack) munmap(stack, kStack);
  if (start_error) return start_error;

  write_end.reset();
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(read_end.get(), &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return exec_error;
  }
  *child = pid;
  return 0;
}

int pidfd_open(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Waits for the program to end and reaps it; returns waitpid's result. While
// it waits, it passes SIGHUP and SIGTERM on to the program; SIGINT and
// SIGQUIT reach the program from the terminal by themselves and only keep us
// alive. Signals are passed on here, on the thread that reaps the program:
// until then its process id cannot belong to anybody else, so a late signal
// never reaches a stranger, pidfd or not. The program's pidfd, where the
// kernel gives one, wakes the wait as SIGCHLD does; a wait the thread
// sanitizer knows as blocking, so our signal handler runs meanwhile.
pid_t wait_for_program(pid_t child, const Fd& pidfd, signals::Inbox* inbox, int* status) {
  for (;;) {
    const pid_t waited = waitpid(child, status, inbox ? WNOHANG : 0);
    if (waited == child || (waited < 0 && errno != EINTR)) return waited;
    if (!inbox) continue;
    pollfd ready[2] = {{inbox->fd(), POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    if (poll(ready, pidfd ? 2 : 1, -1) < 0 && errno != EINTR) {
      // Nothing passes signals on from here: SIGTERM ends us again rather
      // than being swallowed unseen.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig : inbox->caught()) sigaction(sig, &dfl, nullptr);
      inbox = nullptr;
      continue;
    }
    for (int sig : inbox->take())
      if (sig == SIGHUP || sig == SIGTERM) kill(child, sig);
  }
}

// While it lives, the calling thread blocks the signals the runner catches,
// and so does every thread it starts meanwhile: those arrive at the main
// thread, which waits for the program, and never interrupt a helper.
class HelperThreadMask {
 public:
  HelperThreadMask() {
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&caught, sig);
    pthread_sigmask(SIG_BLOCK, &caught, &previous_);
  }
  ~HelperThreadMask() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  HelperThreadMask(const HelperThreadMask&) = delete;
  HelperThreadMask& operator=(const HelperThreadMask&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

std::string label_of(const std::vector<std::string>& words) {
  std::string label;
  std::size_t taken = 0;
  for (const auto& word : words) {
    if (taken == 3 || (!word.empty() && word[0] == '-')) break;
    if (taken++) label += ' ';
    label += utf8::lossy(word);
  }
  return label;
}

std::optional<std::string> find_program(const std::string& word) {
  auto runnable = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (word.empty()) return std::nullopt;
  if (word.find('/') != std::string::npos) {
    if (!runnable(word)) return std::nullopt;
    if (word[0] == '/') return word;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return word;
    return fs::join(cwd, word);
  }
  std::string search;
  if (const char* path = std::getenv("PATH")) {
    search = path;
  } else {
    char buf[PATH_MAX];
    std::size_t n = confstr(_CS_PATH, buf, sizeof buf);
    search = n > 0 && n <= sizeof buf ? buf : "/bin:/usr/bin";
  }
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    if (dir.empty()) dir = ".";  // an empty entry is the current folder
    std::string candidate = fs::join(dir, word);
    if (runnable(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string signal_name(int signal) {
  static const char* const kNames[] = {
      nullptr,   "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
      "SIGFPE",  "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
      nullptr,   "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   nullptr,   "SIGSYS"};
  if (signal > 0 && signal < static_cast<int>(std::size(kNames)) && kNames[signal])
    return kNames[signal];
  return format("signal {}", signal);
}

int run(const std::vector<std::string>& words, bool quiet, bool display) {
  const sigset_t to_default = signals_to_default();

  // 1-2. Label and lookup: a program that is not there costs nothing else.
  const std::string label = label_of(words);
  const std::string first = utf8::lossy(words.front());
  auto program = find_program(words.front());
  if (!program) {
    output::error_line("command not found: " + first);
    return 127;
  }

  // 3. The working folder, as the application shows it.
  std::string cwd_text;
  {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) cwd_text = paths::tilde(cwd);
  }

  // 4. Our own hold, so the machine stays awake even without the application.
  auto cell = std::make_shared<AwakeCell>();
  {
    auto awake = awake::Awake::create(display, "Running " + label);
    if (awake)
      cell->handle.emplace(std::move(*awake));
    else if (!quiet)
      output::status_line(kFailure, awake.error());
  }

  // 5. Registration with the application, when it runs.
  auto link = ipc::HoldLink::register_hold(label, cwd_text, static_cast<std::uint32_t>(getpid()));
  const bool held = link.has_value();

  // 6. Start line.
  if (!quiet)
    output::status_line(kNotice, format("awake while \"{}\" runs{}", label,
                                        held ? "" : " (app not running, holding it here)"));

  // 7. When the application turns keeping awake off, give up our own hold;
  // the program keeps running.
  if (held) {
    HelperThreadMask mask;
    link->on_release([cell, label, quiet] {
      {
        std::lock_guard lock(cell->mutex);
        cell->handle.reset();
      }
      if (!quiet)
        output::status_line(kNotice, format("turned off in the app; \"{}\" keeps running", label));
    });
  }

  // 8. Signals. Without them caught, the dispositions stay as they were and
  // nothing is passed on.
  std::optional<signals::Inbox> inbox = signals::Inbox::open();

  // 9. Start the program: the found file, the remaining words as they are,
  // our terminal, environment and folder. It stays in our process group.
  const auto started = std::chrono::steady_clock::now();
  std::vector<char*> argv;
  argv.push_back(program->data());
  for (std::size_t i = 1; i < words.size(); ++i)
    argv.push_back(const_cast<char*>(words[i].c_str()));
  argv.push_back(nullptr);

  pid_t child = -1;
  int spawn_error = start_program(*program, argv, to_default, &child);
  if (spawn_error != 0) {
    if (held) std::move(*link).done(ipc::Outcome{ipc::Outcome::Exited{126}});
    if (spawn_error == EACCES || spawn_error == EPERM)
      output::error_line("permission denied: " + first);
    else
      output::error_line(format("could not run {}: {}", first, errno_text(spawn_error)));
    return 126;
  }
  // 10. Wait, passing signals on.
  Fd pidfd(pidfd_open(child));
  int status = 0;
  const pid_t waited = wait_for_program(child, pidfd, inbox ? &*inbox : nullptr, &status);
  const int wait_error = waited < 0 ? errno : 0;
  auto ran =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  const std::string ran_text =
      duration::format_ran(static_cast<std::uint32_t>(std::min<long long>(ran, 4294967295LL)));

  // 11. Outcome and exit code.
  ipc::Outcome outcome{ipc::Outcome::Exited{1}};
  int code = 1;
  if (wait_error) {
    // A failed wait is ours, not the program's: always say so.
    output::status_line(kFailure,
                        format("lost track of \"{}\": {}", label, errno_text(wait_error)));
  } else if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    outcome = ipc::Outcome{ipc::Outcome::Exited{code}};
  } else if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    code = 128 + sig;
    if (sig == SIGINT) {
      code = 130;
      outcome = ipc::Outcome{ipc::Outcome::Interrupted{}};
    } else {
      outcome = ipc::Outcome{ipc::Outcome::Signaled{signal_name(sig)}};
    }
  }

  // 12. Final line.
  if (!quiet) {
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, ipc::Outcome::Exited>) {
            if (o.code == 0)
              output::status_line(kSuccess, format("\"{}\" finished after {}", label, ran_text));
            else
              output::status_line(
                  kFailure, format("\"{}\" exited with code {} after {}", label, o.code, ran_text));
          } else if constexpr (std::is_same_v<T, ipc::Outcome::Interrupted>) {
            output::status_line(kNotice,
                                format("\"{}\" stopped (Ctrl+C) after {}", label, ran_text));
          } else {
            output::status_line(kFailure,
                                format("\"{}\" stopped by {} after {}", label, o.name, ran_text));
          }
        },
        outcome.kind);
  }

  // 13. Report.
  if (held) std::move(*link).done(outcome);

  // 14. Our share of the hold goes with the cell; the process ends next.
  return code;
}

}  // namespace wl::cli::wrap
