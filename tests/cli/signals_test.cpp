// The wrapped-command runner's signal inbox. Each case runs in a child
// process of its own: catching signals changes the whole process, and a
// mistake here ends the process that made it.

#include "cli/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace wl::cli::wrap::signals
