/*
 * Builds the Unix-domain address of the control socket and wraps the socket options that server
 * and client both set or read: read and send time-outs and the peer's credentials. Each failing
 * system call becomes an IoError made from its errno.
 */
#include "ipc/socket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "paths/paths.h"

namespace wl::ipc {

std::string socket_path() {
  return paths::support_file(paths::kSocketFile);
}

Result<sockaddr_un, IoError> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The name must fit with its terminating zero; a name that fills the field
  // exactly would be read back as a different, longer one by some tools.
  if (path.find('\0') != std::string::npos) return fail(IoError::from_errno(EINVAL));
  if (path.size() >= sizeof address.sun_path) return fail(IoError::from_errno(ENAMETOOLONG));
  // No terminator is copied. The zero-initialised address supplies it, which is why the size check
  // above must leave one byte free.
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

namespace {

Result<void, IoError> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  // The milliseconds are split into a timeval; for example, 2500 ms gives tv_sec 2 and tv_usec
  // 500000.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
    return fail(IoError::from_errno(errno));
  return {};
}

}  // namespace

Result<void, IoError> set_read_timeout(int fd, std::optional<std::chrono::milliseconds> timeout) {
  // nullopt becomes 0 ms, and a zero timeval on SO_RCVTIMEO means reads wait without limit.
  return set_timeout(fd, SO_RCVTIMEO, timeout.value_or(std::chrono::milliseconds(0)));
}

Result<void, IoError> set_send_timeout(int fd, std::chrono::milliseconds timeout) {
  return set_timeout(fd, SO_SNDTIMEO, timeout);
}

Result<uid_t, IoError> peer_uid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
    return fail(IoError::from_errno(errno));
  return cred.uid;
}

}  // namespace wl::ipc
