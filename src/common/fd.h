#pragma once

// Fd: the one owner of a file descriptor. Move-only; closes on destruction.
// Every descriptor it owns is close-on-exec, so no child we start inherits a
// socket or an inhibitor lock by accident: create descriptors with O_CLOEXEC,
// SOCK_CLOEXEC or MSG_CMSG_CLOEXEC, and the constructor sets the flag on any
// that slipped through.

#include <string_view>
#include <utility>

#include "common/io_error.h"
#include "common/result.h"

namespace wl {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd);
  ~Fd() { reset(); }

  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// Writes all of `data` to a file descriptor, going on after short writes and
// interruptions. Not for sockets: those need send_all.
Result<void, IoError> write_all(int fd, std::string_view data);

// write_all for a socket: sent with MSG_NOSIGNAL, so a peer that is gone
// gives EPIPE instead of killing the process. A descriptor that is no socket
// is written with write().
Result<void, IoError> send_all(int fd, std::string_view data);

}  // namespace wl
