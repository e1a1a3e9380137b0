// Children a process inherits through exec: each is waited for by its id,
// and a child the process starts afterwards keeps its status for whoever
// started it.

#include "common/children.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace wl {
namespace {

using ::testing::UnorderedElementsAreArray;
using namespace std::chrono_literals;

// A child that ends at once, with `code`, and one that waits to be killed.
pid_t child_exiting(int code) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(code);
  return pid;
}
pid_t child_waiting() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  return pid;
}

bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && line.substr(close + 2, 1) == "Z";
}

bool within(std::chrono::seconds limit, bool (*done)(pid_t), pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(InheritedChildren, EachIsWaitedForByItsIdAndNoneOther) {
  // Stand-ins for the processes a replaced program left: one already a
  // zombie, one still running.
  const pid_t ended = child_exiting(3);
  const pid_t running = child_waiting();
  ASSERT_TRUE(within(60s, zombie, ended));
  EXPECT_THAT(children_of_this_process(), UnorderedElementsAreArray({ended, running}));

  EXPECT_EQ(reap_inherited_children(), 2u);
  const pid_t later = child_exiting(7);
  EXPECT_TRUE(within(60s, gone, ended));
  ::kill(running, SIGTERM);
  EXPECT_TRUE(within(60s, gone, running));

  // The child started afterwards is left to its parent, status and all.
  int status = 0;
  ASSERT_EQ(::waitpid(later, &status, 0), later);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  EXPECT_TRUE(children_of_this_process().empty());
}

}  // namespace
}  // namespace wl
