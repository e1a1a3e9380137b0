#pragma once

// The wrapped program as a process of the runner: started with the runner's
// terminal, environment and folder, in its process group, and waited for
// while the signals the runner catches are passed on to it.

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "cli/signals.h"
#include "common/fd.h"
#include "common/result.h"
#include "common/signals_blocked.h"

namespace wl::cli::wrap {

// How a program ended, as the wait for it told.
struct Ended {
  enum class How {
    Exited,    // `number` is its exit code
    Signaled,  // `number` is the signal that ended it
    Lost,      // the wait itself failed; `number` is its errno
  };
  How how = How::Lost;
  int number = 0;

  bool operator==(const Ended&) const = default;
};

// The signal dispositions a program starts with: a signal the runner was
// started with ignored stays ignored (nohup's SIGHUP keeps working), every
// other one is at its default, whatever the runner's libraries did to its own
// dispositions meanwhile (GIO ignores SIGPIPE process-wide).
class Inheritance {
 public:
  // Read the runner's dispositions now: call before loading any library.
  static Inheritance now();

 private:
  friend class Child;
  sigset_t to_default_{};
};

// One started program. Move-only; it must be waited for once.
class Child {
 public:
  // Starts the file `path` with the arguments words[1...] as they are. What
  // `inbox` catches is handled as wait() says; without an inbox (catching
  // could not be set up), every signal keeps its disposition. A key from
  // the terminal (Ctrl+C, Ctrl+\) that the inbox caught before the program
  // existed reached only us, where it would have ended the program too: the
  // program is not started then, and wait() says that the key ended it. One
  // that comes while the program is being created is passed on to it, and so
  // is a stop key (Ctrl+Z), which stops both. The error is the errno of the
  // start or of the exec.
  static Result<Child, int> start(const Inheritance& inheritance,
                                  std::optional<signals::Inbox> inbox, std::string path,
                                  const std::vector<std::string>& words);

  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() = default;

  // Waits for the program to end and reaps it. Meanwhile SIGHUP and SIGTERM
  // are passed on to it; SIGINT and SIGQUIT reach it from the terminal by
  // themselves and only keep the runner alive. Signals are passed on by the
  // thread that reaps: until then the program's process id cannot belong to
  // anybody else, so a late signal never reaches a stranger.
  Ended wait();

  // The signals the runner catches, to block in a helper thread's creator
  // (SignalsBlocked) so that they reach the waiting thread only and never
  // interrupt a helper.
  static sigset_t caught_signals();

 private:
  Child(pid_t pid, int stopped_by, std::optional<signals::Inbox> inbox);

  pid_t pid_ = -1;
  int stopped_by_ = 0;  // the key that came before the program existed
  Fd pidfd_;            // wakes the wait like SIGCHLD, where the kernel gives one
  std::optional<signals::Inbox> inbox_;
};

#if WL_TEST_SEAMS
namespace seams {
// Test builds only: called by Child::start() after its last look for a key
// and just before it creates the program, on the starting thread with every
// signal blocked. A test sends a key from here into the instant where only we
// can receive it.
inline void (*before_creating_program)() = nullptr;
}  // namespace seams
#endif

}  // namespace wl::cli::wrap
