// Drives keep-awake handles from a test script, one command a line on
// standard input, one answer a line on standard output:
//   new <0|1> <reason>   -> "ok <id>" or "err <message>"   (0|1: display flag)
//   drop <id>            -> "dropped <id>"
//   drop-elsewhere <id>  -> "dropped <id>", the handle moved to and dropped on another thread
//   spawn                -> "child <pid>", a child that sleeps until killed or orphaned
// At the end of input every handle still alive is dropped.

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "awake/awake.h"
#include "common/log.h"

namespace {

using wl::awake::Awake;

void answer(const std::string& line) {
  std::cout << line << std::endl;
}

// Only async-signal-safe calls between fork and exec: the parent has threads.
pid_t spawn_sleeper() {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  if (null > 2) close(null);
  char sleep_name[] = "sleep";
  char seconds[] = "3600";
  char* argv[] = {sleep_name, seconds, nullptr};
  execv("/bin/sleep", argv);
  _exit(127);
}

}  // namespace

int main() {
  wl::log::set_level(wl::log::Level::Debug);
  std::map<int, Awake> handles;
  int next_id = 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "new") {
      int display = 0;
      in >> display;
      std::string reason;
      std::getline(in >> std::ws, reason);
      auto handle = Awake::create(display != 0, reason);
      if (!handle) {
        answer("err " + handle.error());
        continue;
      }
      int id = next_id++;
      handles.emplace(id, std::move(*handle));
      answer("ok " + std::to_string(id));
    } else if (verb == "drop" || verb == "drop-elsewhere") {
      int id = 0;
      in >> id;
      auto it = handles.find(id);
      if (it == handles.end()) {
        answer("unknown " + std::to_string(id));
        continue;
      }
      Awake handle = std::move(it->second);
      handles.erase(it);
      if (verb == "drop-elsewhere") {
        std::thread([moved = std::move(handle)]() mutable {
          Awake gone = std::move(moved);
        }).join();
      } else {
        Awake gone = std::move(handle);
      }
      answer("dropped " + std::to_string(id));
    } else if (verb == "spawn") {
      pid_t pid = spawn_sleeper();
      answer(pid < 0 ? "err fork failed" : "child " + std::to_string(pid));
    } else if (!verb.empty()) {
      answer("unknown " + verb);
    }
  }
  return 0;
}
