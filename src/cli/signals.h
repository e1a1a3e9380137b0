#pragma once

// The wrapped-command runner's signals. SIGINT, SIGQUIT, SIGTERM and SIGHUP
// must not end the runner while its program runs: each arrival is recorded
// as one byte on a socket, and the thread that waits for the program reads
// them and decides (passes SIGHUP and SIGTERM on, swallows the others).
// SIGCHLD is recorded the same way, so that one wait covers both.

#include <signal.h>

#include <optional>
#include <vector>

#include "common/fd.h"

namespace wl::cli::wrap::signals {

// What an inbox catches: the four a runner must survive, and SIGCHLD.
inline constexpr int kCaught[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD};

class Inbox {
 public:
  // Catches SIGINT, SIGQUIT, SIGTERM and SIGHUP, except those that were
  // ignored when we started (nohup's SIGHUP stays ignored), and SIGCHLD.
  // Nothing when catching cannot be set up; every disposition is then as it
  // was. Once caught, a signal stays caught for the rest of the process: a
  // runner that is about to exit swallows a late Ctrl+C too. Arrivals after
  // the inbox is gone are dropped; they never raise SIGPIPE.
  static std::optional<Inbox> open();

  // Readable when a signal has arrived.
  int fd() const { return reader_.get(); }

  // The forwardable signals now caught (SIGCHLD is not among them).
  const std::vector<int>& caught() const { return caught_; }

  // The signals that arrived since the last call, in order, without waiting.
  // A burst of more than the socket holds keeps the first ones.
  std::vector<int> take();

  // What take() would return now, leaving it to take().
  std::vector<int> peek() const;

 private:
  Inbox(Fd reader, std::vector<int> caught)
      : reader_(std::move(reader)), caught_(std::move(caught)) {}

  Fd reader_;
  std::vector<int> caught_;
};

}  // namespace wl::cli::wrap::signals
