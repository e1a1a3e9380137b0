/*
 * Turns errno values into IoError: a few codes get a Kind that callers can branch on, and each
 * keeps its raw code and description.
 */
#include "common/io_error.h"

#include <cerrno>
#include <cstring>

namespace wl {

std::string errno_text(int err) {
  // strerrordesc_np gives null for a value it does not know, hence the numbered fallback.
  if (const char* text = strerrordesc_np(err)) return text;
  return "Unknown error " + std::to_string(err);
}

IoError IoError::from_errno(int err) {
  Kind kind = Kind::Other;
  switch (err) {
    case ENOENT: kind = Kind::NotFound; break;
    case EACCES:
    case EPERM: kind = Kind::PermissionDenied; break;
    case ECONNREFUSED: kind = Kind::ConnectionRefused; break;
    case EEXIST: kind = Kind::AlreadyExists; break;
    case EAGAIN: kind = Kind::WouldBlock; break;
    case ETIMEDOUT: kind = Kind::TimedOut; break;
    case EINTR: kind = Kind::Interrupted; break;
    default: break;
  }
  return {kind, err, errno_text(err)};
}

}  // namespace wl
