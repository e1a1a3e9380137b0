#pragma once

// Threads that are never joined: the background services of the desktop,
// the control channel's connections, a wrapped command's release listener.

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/io_error.h"
#include "common/result.h"

namespace wl {

// Ready once a detached thread's work is over, for whoever wants to wait for
// it (tests do; the program never does).
using Finished = std::shared_future<void>;

// A Finished that is ready already, for work that never started.
Finished finished_now();

namespace detail {
// Logs an exception that ended a detached thread.
void log_escaped(std::string_view what, std::string_view message) noexcept;
}  // namespace detail

// Runs `fn` (moved, so it may own descriptors) on a new thread that is never
// joined. An exception that escapes `fn` ends that thread only: it is caught
// at the thread's edge and logged as an error, "{what} stopped: {message}".
// The result becomes ready when `fn` has returned or thrown. When no thread
// can be started, `fn` is dropped without running and the error says why.
template <class Fn>
Result<Finished, IoError> spawn_detached(std::string_view what, Fn&& fn) {
  try {
    auto done = std::make_shared<std::promise<void>>();
    Finished finished = done->get_future().share();
    std::thread([what = std::string(what), fn = std::forward<Fn>(fn), done]() mutable noexcept {
      try {
        fn();
      } catch (const std::exception& e) {
        detail::log_escaped(what, e.what());
      } catch (...) {
        detail::log_escaped(what, "unknown exception");
      }
      done->set_value();
    }).detach();
    return finished;
  } catch (const std::system_error& e) {
    return fail(IoError::from_errno(e.code().value()));
  } catch (const std::exception& e) {
    return fail(IoError::other(e.what()));
  }
}

}  // namespace wl
