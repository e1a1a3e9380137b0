#include "common/fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace wl {

Fd::Fd(int fd) : fd_(fd) {
  if (fd_ < 0) return;
  int flags = fcntl(fd_, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd_, F_SETFD, flags | FD_CLOEXEC);
}

void Fd::reset() {
  if (fd_ >= 0) {
    // close() may report EINTR after the descriptor is already gone on Linux;
    // retrying would close somebody else's descriptor.
    ::close(fd_);
    fd_ = -1;
  }
}

namespace {

// Calls `write_some` until all of `data` is gone; it returns what write(2)
// returns, and is called again after an interruption.
template <class WriteSome>
Result<void, IoError> write_loop(std::string_view data, WriteSome&& write_some) {
  while (!data.empty()) {
    const ssize_t n = write_some(data);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    if (n == 0) return fail(IoError::other("failed to write whole buffer"));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void, IoError> write_all(int fd, std::string_view data) {
  return write_loop(data,
                    [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

Result<void, IoError> send_all(int fd, std::string_view data) {
  bool socket = true;
  return write_loop(data, [fd, &socket](std::string_view rest) {
    if (socket) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n >= 0 || errno != ENOTSOCK) return n;
      socket = false;
    }
    return ::write(fd, rest.data(), rest.size());
  });
}

}  // namespace wl
