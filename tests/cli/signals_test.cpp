// The wrapped-command runner's signal inbox. Each case runs in a child
// process of its own: catching signals changes the whole process, and a
// mistake here ends the process that made it.

#include "cli/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/child.h"
#include "common/scratch.h"

namespace wl::cli::wrap::signals {
namespace {

// Runs `body` in a child and returns its wait status; the body's exit code
// is 0 for success, or the number of the check that failed.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

// Blocks or unblocks one signal on the calling thread.
void mask_one(int how, int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(how, &one, nullptr);
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

TEST(WrapSignals, ArrivalsAreRecordedInOrderInsteadOfEndingUs) {
  const int status = in_child([] {
    auto inbox = Inbox::open();
    if (!inbox) return 1;
    if (inbox->caught() != std::vector<int>{SIGINT, SIGQUIT, SIGTERM, SIGHUP}) return 2;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) raise(sig);
    if (inbox->take() != std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGQUIT}) return 3;
    if (!inbox->take().empty()) return 4;
    return 0;
  });
  EXPECT_EQ(describe(status), "exited 0");
}

TEST(WrapSignals, WhatWasIgnoredAtStartStaysIgnored) {
  // nohup's SIGHUP: neither caught nor recorded.
  const int status = in_child([] {
    signal(SIGHUP, SIG_IGN);
    auto inbox = Inbox::open();
    if (!inbox) return 1;
    if (inbox->caught() != std::vector<int>{SIGINT, SIGQUIT, SIGTERM}) return 2;
    raise(SIGHUP);
    if (!inbox->take().empty()) return 3;
    return 0;
  });
  EXPECT_EQ(describe(status), "exited 0");
}

TEST(WrapSignals, AnEndedChildWakesTheReader) {
  const int status = in_child([] {
    auto inbox = Inbox::open();
    if (!inbox) return 1;
    const pid_t child = fork();
    if (child == 0) _exit(0);
    pollfd ready{inbox->fd(), POLLIN, 0};
    while (poll(&ready, 1, 60000) < 0 && errno == EINTR) {
    }
    if (!(ready.revents & POLLIN)) return 2;
    if (inbox->take() != std::vector<int>{SIGCHLD}) return 3;
    return waitpid(child, nullptr, 0) == child ? 0 : 4;
  });
  EXPECT_EQ(describe(status), "exited 0");
}

TEST(WrapSignals, ASignalAfterTheInboxIsGoneIsDroppedQuietly) {
  // The runner may be on its way out (its program could not start) when
  // Ctrl+C or a SIGTERM comes: it must still exit with its own code, not
  // die of SIGPIPE or of the signal.
  const int status = in_child([] {
    { auto inbox = Inbox::open(); }
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) raise(sig);
    return 126;
  });
  EXPECT_EQ(describe(status), "exited 126");
}

TEST(WrapSignals, AKeyThatComesBeforeTheProgramExistsEndsItUnstarted) {
  // Ctrl+C or Ctrl+\ after we catch it but before the program exists
  // reaches only us, where it would have ended the program too. A SIGTERM
  // then is passed on to the program once it runs, as ever.
  struct Case {
    int signal;
    bool held_back;  // blocked as it comes: no handler has seen it yet
    bool starts;
  };
  const Case cases[] = {
      {SIGINT, false, false},
      {SIGQUIT, false, false},
      {SIGINT, true, false},
      {SIGTERM, false, true},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    const std::string marker = dir / "started";
    // A program wrongly started ends at once; the one that must start lives
    // until the SIGTERM reaches it.
    const std::string path = c.starts ? "/bin/sleep" : "/bin/sh";
    const std::vector<std::string> words =
        c.starts ? std::vector<std::string>{"sleep", "60"}
                 : std::vector<std::string>{"sh", "-c", ": > " + marker};
    const int status = in_child([&] {
      const Inheritance inheritance = Inheritance::now();
      auto inbox = Inbox::open();
      if (!inbox) return 1;
      if (c.held_back) mask_one(SIG_BLOCK, c.signal);
      raise(c.signal);
      auto child = Child::start(inheritance, std::move(inbox), path, words);
      if (!child) return 2;
      return child->wait() == Ended{Ended::How::Signaled, c.signal} ? 0 : 3;
    });
    const std::string which =
        std::string(sigabbrev_np(c.signal)) + (c.held_back ? " held back" : "");
    EXPECT_EQ(describe(status), "exited 0") << which;
    EXPECT_FALSE(std::filesystem::exists(marker)) << which;
  }
}

// The key that a test sends, as the terminal would: to the whole process.
int g_key = 0;

void send_key() {
  kill(getpid(), g_key);
}

// A thread of ours that does not block the key catches it, and the handler
// has run by the time it ends.
void send_key_caught_elsewhere() {
  std::thread([] {
    mask_one(SIG_UNBLOCK, g_key);
    kill(getpid(), g_key);
  }).join();
}

// The instant between the last look for a key and the program's creation
// is reached through a seam that builds without test seams do not have.
#if WL_TEST_SEAMS
constexpr bool kSeams = true;
void set_seam(void (*seam)()) {
  seams::before_creating_program = seam;
}
#else
constexpr bool kSeams = false;
void set_seam(void (*)()) {}
#endif
constexpr char kNoSeams[] = "a build without test seams cannot send a key in that instant";

TEST(WrapSignals, AKeyThatComesWhileTheProgramIsCreatedEndsIt) {
  // After the last look for a key and before the program exists, Ctrl+C or
  // Ctrl+\ still reaches only us. The program runs for a minute unless the
  // key reaches it.
  if (!kSeams) GTEST_SKIP() << kNoSeams;
  struct Case {
    int signal;
    void (*seam)();
    const char* how;
  };
  const Case cases[] = {
      {SIGINT, send_key, "held back"},
      {SIGQUIT, send_key, "held back"},
      {SIGINT, send_key_caught_elsewhere, "caught by another thread"},
  };
  for (const Case& c : cases) {
    const int status = in_child([&] {
      const Inheritance inheritance = Inheritance::now();
      auto inbox = Inbox::open();
      if (!inbox) return 1;
      g_key = c.signal;
      set_seam(c.seam);
      auto child = Child::start(inheritance, std::move(inbox), "/bin/sleep", {"sleep", "60"});
      if (!child) return 2;
      return child->wait() == Ended{Ended::How::Signaled, c.signal} ? 0 : 3;
    });
    EXPECT_EQ(describe(status), "exited 0") << sigabbrev_np(c.signal) << " " << c.how;
  }
}

TEST(WrapSignals, AKeyIgnoredAtStartNeverStopsTheRun) {
  // A background job of a script starts with Ctrl+C ignored. Our block holds
  // the key back all the same, so it shows as pending, but it must neither
  // keep the program from starting nor end it.
  struct Case {
    void (*seam)();  // sends the key in the instant before the program exists
    const char* when;
  };
  const Case cases[] = {
      {nullptr, "before the look"},
      {send_key, "while the program is created"},
  };
  for (const Case& c : cases) {
    if (c.seam && !kSeams) continue;
    test::ScratchDir dir;
    const std::string marker = dir / "ran";
    const int status = in_child([&] {
      signal(SIGINT, SIG_IGN);
      const Inheritance inheritance = Inheritance::now();
      auto inbox = Inbox::open();
      if (!inbox) return 1;
      g_key = SIGINT;
      if (c.seam) {
        set_seam(c.seam);
      } else {
        mask_one(SIG_BLOCK, SIGINT);
        send_key();
      }
      auto child =
          Child::start(inheritance, std::move(inbox), "/bin/sh", {"sh", "-c", ": > " + marker});
      if (!child) return 2;
      return child->wait() == Ended{Ended::How::Exited, 0} ? 0 : 3;
    });
    EXPECT_EQ(describe(status), "exited 0") << c.when;
    EXPECT_TRUE(std::filesystem::exists(marker)) << c.when;
  }
  if (!kSeams) GTEST_SKIP() << "the key while the program is created: " << kNoSeams;
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test::read_file(entry.path() / "stat");
    // pid (comm) state ppid ...: the name may hold anything but ends at the
    // last parenthesis.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      children.push_back(std::stoi(name));
  }
  return children;
}

// The state letter of `pid` (R, S, T, ...); 0 once it is gone.
char state_of(pid_t pid) {
  std::error_code error;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  if (!std::filesystem::exists(path, error)) return 0;
  const std::string stat = test::read_file(path);
  const auto end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

TEST(WrapSignals, AStopKeyThatComesWhileTheProgramIsCreatedStopsItToo) {
  // Ctrl+Z in that instant reaches only us, which it stops as we unblock:
  // the program must stop with us, not run on behind a stopped job. Then
  // the shell's SIGCONT wakes both, and the run goes on to its end.
  if (!kSeams) GTEST_SKIP() << kNoSeams;
  const pid_t runner = fork();
  if (runner == 0) {
    // A job of its own, as a shell starts one: the kernel stops no process
    // of an orphaned group, and the test may run as the leader of a session
    // of its own.
    setpgid(0, 0);
    const Inheritance inheritance = Inheritance::now();
    auto inbox = Inbox::open();
    if (!inbox) _exit(1);
    g_key = SIGTSTP;
    set_seam(send_key);
    auto child = Child::start(inheritance, std::move(inbox), "/bin/sleep", {"sleep", "60"});
    if (!child) _exit(2);
    _exit(child->wait() == Ended{Ended::How::Signaled, SIGTERM} ? 0 : 3);
  }
  ASSERT_GT(runner, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(runner, &status, WUNTRACED | WNOHANG)) == 0 && in_time())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(waited, runner);
  ASSERT_TRUE(WIFSTOPPED(status)) << describe(status);

  std::vector<pid_t> program;
  while ((program = children_of(runner)).empty() && in_time())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(program.size(), 1u);
  while (state_of(program[0]) != 'T' && in_time())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(state_of(program[0]), 'T') << "the program runs on while the runner is stopped";

  // As a shell's fg does, to the job; then the runner passes SIGTERM on.
  kill(runner, SIGCONT);
  kill(program[0], SIGCONT);
  kill(runner, SIGTERM);
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  EXPECT_EQ(describe(status), "exited 0");
}

}  // namespace
}  // namespace wl::cli::wrap::signals
