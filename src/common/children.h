#pragma once

// Children that a process did not start itself: a program started by exec in
// a process that had children (the application an update replaced, whose
// web view's processes outlive it by a second or two) inherits them, and
// nobody else can take their exit statuses. Left alone they stay zombies for
// as long as the program runs.

#include <sys/types.h>

#include <vector>

#include "common/io_error.h"
#include "common/result.h"

namespace wl {

// The processes whose parent is this process, from /proc.
std::vector<pid_t> children_of_this_process();

// Waits for each child this process has at the moment of the call, each by
// its id on a thread of its own, and drops the statuses. Call before the
// program starts any child of its own: all it finds then are inherited.
// Never waits for any child at all, which would take the statuses of the
// children the program starts later. Gives how many it waits for.
std::size_t reap_inherited_children();

}  // namespace wl
