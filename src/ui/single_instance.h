#pragma once

// One running instance per user. A second start finds the first through its
// name on the session bus, tells it (it ignores what it is told) and leaves.
// A lock file in the support folder backs the name up: two instances on two
// different session buses share one support folder, and the second must leave
// before it rewrites the control token the first one answers with.

#include <string>

#include "common/fd.h"
#include "common/result.h"

namespace wl::ui {

class SingleInstance {
 public:
  enum class Outcome { First, AlreadyRunning };

  // Claims `bus_name` on the session bus (when there is one), then the lock on
  // `lock_file`. AlreadyRunning when either is held by another process; the
  // running one has then been told. The claim lasts as long as the process.
  static Result<Outcome> claim(const std::string& bus_name, const std::string& lock_file);

  // Gives the name and the lock up before the process hands over to a new
  // program of ours (a restart after an update): the new one must find
  // nobody to hand over to. Waits for the bus to confirm.
  static void release();
};

}  // namespace wl::ui
