#pragma once

// Awake: while a handle lives the desktop is asked not to go idle and not to
// suspend, and, with the display flag, not to blank the screen. Each handle
// owns a worker thread named "keep-awake" that takes the inhibitors, holds
// them and gives them back, so taking and releasing happen on one thread.
//
// Thread-safety: a handle is used by one thread at a time, but it may be
// moved to and destroyed on another thread than the one that created it.
// Any number of handles may live at once; each holds its own inhibitors.

#include <memory>
#include <string>
#include <thread>

#include "common/result.h"

namespace wl::awake {

namespace detail {
struct StopChannel;
}

class Awake {
 public:
  // Blocks until the worker has taken the inhibitors or failed; on failure
  // nothing stays taken.
  static Result<Awake> create(bool display, std::string reason);

  // Blocks until the worker has released the inhibitors and ended.
  ~Awake();

  Awake(Awake&& other) noexcept = default;
  Awake& operator=(Awake&& other) noexcept;
  Awake(const Awake&) = delete;
  Awake& operator=(const Awake&) = delete;

 private:
  Awake() = default;
  void release() noexcept;

  // The sending end of the stop channel: closing it tells the worker to let go.
  std::shared_ptr<detail::StopChannel> stop_;
  std::thread thread_;
};

}  // namespace wl::awake
