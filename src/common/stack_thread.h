#pragma once

// A one-off thread with a stack of a chosen size, for work that needs more
// than the default.

#include <cstddef>
#include <functional>

namespace wl {

// Runs `fn` on a new thread whose stack is `bytes` long and waits for it to
// end. Returns false, without running `fn`, when no such thread can be
// made. `fn` must not throw.
bool run_with_stack(std::size_t bytes, const std::function<void()>& fn);

}  // namespace wl
