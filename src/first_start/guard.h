#pragma once

// The first start of a program that an update has just put in place,
// watched from a process of its own. Should the new program die, fail or
// hang before it answers on its control socket, the guard stops it if it
// still runs, puts the old files back (all of them, or none), records the
// version that failed and starts the old program in its place. Once the new
// program answers, the guard removes the old files' copies and the record
// of the first start.
//
// README, "How an update is undone", tells the whole story: who writes the
// record, the old copies and the failed version, who removes each, and
// what the next start does with them.
//
// The watched program is the guard's parent. The old program forks the
// guard just before it starts the new one in its own place (the restart of
// an install on request); the new program's entry forks it before it loads
// any module when a record says that this start is the new files' first
// and no guard watches it yet. A child of a process with threads may only
// make async-signal-safe calls, so everything the guard needs is prepared
// before the fork, and the guard itself makes system calls only: no
// allocation, no lock, no stdio.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <string>

#include "common/fd.h"
#include "common/program_files.h"
#include "common/result.h"

namespace wl::first_start {

// How long a new program may take to answer before it counts as hung: well
// above a slow start under the sanitizers on a busy machine, or behind a
// login manager that answers the launch-time "on" late.
inline constexpr std::chrono::milliseconds kStartLimit = std::chrono::seconds(120);

// What a first start is watched for, and how it is undone.
struct Watch {
  ProgramFiles targets;  // the program's files, new
  ProgramFiles old;      // each old file's second name; empty where there was none
  std::string version;   // the version put in place
  std::string socket;    // the control socket the new program answers on
  std::string failed;    // the file that records a version that failed to start
  std::string pending;   // the record of this first start, removed once decided
  std::chrono::milliseconds limit = kStartLimit;
};

class Guard {
 public:
  // Prepares a guard over this process. Fails when something it needs
  // cannot be had (a socket path too long for an address).
  static Result<Guard> prepare(const Watch& watch);

  // Forks the guard; gives its process id. `keep` are descriptors the guard
  // keeps open (a lock it holds for the watch); it closes every other one
  // but the standard three. `exit_note`, when valid, is where the watched
  // program writes its exit code when it ends by itself (see note_exit): a
  // program that ends with 0 before it answered (a second start that handed
  // over) is not undone.
  Result<pid_t> start(std::initializer_list<int> keep = {}, int exit_note = -1) const;

  // Undoes the update in this very process, as the guard would, and starts
  // the old executable in its place: for a start of a version whose first
  // start already failed (a guard cut short once it had decided). Returns
  // only through the exit of a failed undo.
  [[noreturn]] void undo_here() const;

  Guard(Guard&&) noexcept = default;
  Guard& operator=(Guard&&) noexcept = default;

 private:
  // What the guard has made of its parent's start so far.
  enum class Verdict {
    Waiting,     // no answer yet; the parent runs, and has time left
    Answered,    // it served: it keeps its place
    HandedOver,  // it ended with 0 before it answered: a second start, or told to quit
    Ended,       // it ended otherwise before it answered
    Hung,        // it did not answer within the limit
  };
  // What one pass of the loop watches; -1 for what is not there.
  struct Watching {
    int asked = -1;  // a connection whose answer is awaited
    int note = -1;   // the exit note
    long deadline_ms = 0;
    bool stranger_told = false;  // another process's socket was logged
  };

  Guard() = default;
  [[noreturn]] void run(int exit_note) const;
  Verdict wait_for_news(Watching& w) const;
  [[noreturn]] void keep_new() const;
  [[noreturn]] void undo(const char* why) const;
  [[noreturn]] void give_up(const char* why, int lock) const;
  void record_failure() const;
  void step_done() const;
  int ask(Watching& w) const;
  bool someone_else_listens() const;
  void stop_watched() const;
  bool gone(int timeout_ms) const;

  ProgramFiles targets_;
  ProgramFiles old_;
  std::array<std::string, kProgramFileNames.size()> folders_;  // each file's, may repeat
  std::string lock_;
  std::string failed_;
  std::string failed_new_;
  std::string failed_text_;
  std::string pending_;
  std::string version_;
  std::string died_;  // the log's words for each end
  std::string hung_;
  std::string failed_before_;
  sockaddr_un address_{};
  pid_t watched_ = 0;
  Fd pidfd_;
  long limit_ms_ = 0;
  // Test builds: the undo stops dead after this many of its steps (a
  // guard killed half-way); -1 never.
  int cut_after_ = -1;
  mutable int steps_ = 0;
};

}  // namespace wl::first_start
