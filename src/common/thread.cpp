#include "common/thread.h"

#include "common/log.h"
#include "common/text.h"

namespace wl {

Finished finished_now() {
  std::promise<void> done;
  done.set_value();
  return done.get_future().share();
}

namespace detail {

void log_escaped(std::string_view what, std::string_view message) noexcept {
  try {
    log::error("wakelantern_lib", format("{} stopped: {}", what, message));
  } catch (...) {
    // Out of memory for the line: the thread ends all the same.
  }
}

}  // namespace detail

}  // namespace wl
