#pragma once

// The command line's side of the control socket: one request and its reply
// per connection (`send`), and the hold link that keeps a wrapped command
// registered with the running application until it ends.
//
// Errors keep the kind of the failed call, and send's errors the step too, so
// callers can tell "not running" (at the connect: NotFound, no socket file;
// ConnectionRefused, nobody listens) from other failures. A socket served by
// another user is refused (PermissionDenied).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/fd.h"
#include "common/io_error.h"
#include "common/result.h"
#include "ipc/hold_messages.h"
#include "ipc/messages.h"
#include "ipc/socket.h"

namespace wl::ipc {

// A connection to ctl.sock in the support folder, with a read time-out per
// wait. A listener that does not take the connection within 5 seconds (its
// queue full) fails with WouldBlock.
Result<Fd, IoError> connect(std::chrono::milliseconds read_timeout = kReadTimeOut);

// A failed send and the step it failed at. Only the connect step can find
// that no application runs; a failure after an application accepted is
// that application's, never a sign that it is gone.
struct SendError : IoError {
  enum class Step {
    Connect,  // no socket file, nobody listening, a full queue, another user's socket
    Token,    // ctl.token could not be read
    // The request could not be written, or no usable reply came. Either way
    // it may have reached the application, and may yet be carried out: it
    // is never sent again.
    Exchange,
  };
  Step step = Step::Exchange;
};

// One request with the control token, read afresh from ctl.token for every
// call, and the application's reply whatever its `ok` says, waited for with
// `read_timeout` per wait. The application closing without a word is "The
// app closed the connection." (UnexpectedEof); a reply line over
// kMaxReplyLine is refused (InvalidData).
Result<Response, SendError> send(const Request& request,
                                 std::chrono::milliseconds read_timeout = kReadTimeOut);

// The most of a hold's name and of its working folder that is sent, in
// bytes; longer ones are cut at a character boundary. Even escaped at six
// bytes to one, both fit in one request line under the server's cap.
inline constexpr std::size_t kMaxHoldText = 4096;

// A wrapped command's open registration. Move-only. Call register_hold, then
// on_release once, then done once when the command has ended.
class HoldLink {
 public:
  // Registers the command, its name and cwd cut to kMaxHoldText. A refusal
  // is an error of kind Other with the reply's text (empty when it has
  // none); the application closing without a reply is "No reply."
  // (UnexpectedEof). The reply is waited for with `read_timeout` per wait;
  // the release listener then waits without limit.
  static Result<HoldLink, IoError> register_hold(
      std::string name, std::string cwd, std::uint32_t pid,
      std::chrono::milliseconds read_timeout = kReadTimeOut);

  HoldLink(HoldLink&&) noexcept = default;
  HoldLink& operator=(HoldLink&&) noexcept = default;
  HoldLink(const HoldLink&) = delete;
  HoldLink& operator=(const HoldLink&) = delete;
  ~HoldLink() = default;

  // Starts the release listener (one detached thread); `callback` runs at
  // most once, on that thread, when the application sends its release. The
  // listener also sees a release that arrived together with the reply. If
  // the thread cannot be started, nothing listens and the callback is
  // dropped. Later calls do nothing.
  void on_release(std::function<void()> callback);

  // After this the callback never runs; a callback already running has
  // finished when it returns. The command's end calls it before saying how
  // the command ended, so a release notice is never printed after that, or
  // cut off by the process ending.
  void stop_listening();

  // Stops listening, writes the done line, ignores errors, drops this side's
  // reference to the connection. The socket closes once the listener has
  // ended too.
  void done(const Outcome& outcome) &&;

 private:
  struct Shared;
  explicit HoldLink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
  bool listening_ = false;
};

}  // namespace wl::ipc
