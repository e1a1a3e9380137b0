#pragma once

// What the server and the client share about the control socket: where it
// is, its address, the read time-out and the peer's user.

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "common/io_error.h"
#include "common/result.h"

namespace wl::ipc {

// How long a read on a control connection waits for more bytes: per wait,
// not for the whole line. Both sides take it as a parameter that defaults to
// this (tests shorten it).
inline constexpr std::chrono::milliseconds kReadTimeOut{5000};

// How long a connect, or a write, waits for a peer that takes nothing in (a
// listener whose queue is full, a client that stopped reading).
inline constexpr std::chrono::seconds kSendTimeOut{5};

// The longest request or report line a client may send, line feed included.
inline constexpr std::size_t kMaxRequestLine = 64 * 1024;

// The longest reply or event line a client takes in: far more than a status
// with hundreds of held commands needs, and a bound on what a broken server
// can make the command line allocate.
inline constexpr std::size_t kMaxReplyLine = 16 * 1024 * 1024;

// ctl.sock in the support folder.
std::string socket_path();

// `path` as a Unix-domain address; a path too long for one is an error.
Result<sockaddr_un, IoError> socket_address(const std::string& path);

// Sets the read time-out of a socket; nullopt clears it (reads wait without
// limit).
Result<void, IoError> set_read_timeout(int fd, std::optional<std::chrono::milliseconds> timeout);

// Sets the time-out of writes, and of connect, on a socket.
Result<void, IoError> set_send_timeout(int fd, std::chrono::milliseconds timeout);

// The user of the process at the other end of a connected Unix socket, as
// the kernel recorded it when the connection was made.
Result<uid_t, IoError> peer_uid(int fd);

}  // namespace wl::ipc
