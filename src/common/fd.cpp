#include "common/fd.h"

#include <fcntl.h>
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

Result<void, IoError> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace wl
