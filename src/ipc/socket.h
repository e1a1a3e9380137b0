#pragma once

// What the server and the client share about the control socket: where it
// is, its address, the read time-out and the peer's user.

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/io_error.h"
#include "common/result.h"

namespace wl::ipc {

// How long a read on a control connection waits for more bytes: per wait,
// not for the whole line.
inline constexpr std::chrono::seconds kReadTimeOut{5};

// ctl.sock in the support folder.
std::string socket_path();

// `path` as a Unix-domain address; a path too long for one is an error.
Result<sockaddr_un, IoError> socket_address(const std::string& path);

// Sets the read time-out of a socket; nullopt clears it (reads wait without
// limit).
Result<void, IoError> set_read_timeout(int fd, std::optional<std::chrono::seconds> timeout);

// The user of the process at the other end of a connected Unix socket, as
// the kernel recorded it when the connection was made.
Result<uid_t, IoError> peer_uid(int fd);

}  // namespace wl::ipc
