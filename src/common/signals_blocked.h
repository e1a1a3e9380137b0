#pragma once

// SignalsBlocked: blocks signals on the calling thread for as long as it
// lives. Threads started meanwhile inherit the block, which is how a signal
// is kept away from helper threads and left to the thread that waits for it.

#include <pthread.h>
#include <signal.h>

namespace wl {

class SignalsBlocked {
 public:
  explicit SignalsBlocked(const sigset_t& signals) {
    pthread_sigmask(SIG_BLOCK, &signals, &previous_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  static sigset_t all() {
    sigset_t set;
    sigfillset(&set);
    return set;
  }

 private:
  sigset_t previous_{};
};

}  // namespace wl
