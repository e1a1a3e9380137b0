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

}  // namespace wl
