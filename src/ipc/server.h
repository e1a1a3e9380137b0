#pragma once

// The application's side of the control socket: one accept thread, one
// detached thread per connection, one request line and one reply line per
// connection, and held connections that stay open while a wrapped command
// runs. The server decides nothing about the keep-awake state itself: it
// hands every request to the application through `Hooks`.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "common/io_error.h"
#include "common/result.h"
#include "controller/status.h"
#include "ipc/hold_messages.h"
#include "ipc/messages.h"
#include "ipc/socket.h"

namespace wl::ipc {

// A held command's release callback: writes the release line to its wrapper.
// It may be called on any thread, also while the caller holds the controller
// lock: it takes only its connection's own small lock and does one short
// write that never waits, ignoring every error. A wrapper that has stopped
// reading, so that the write would wait, has its connection shut down.
using ReleaseCallback = std::function<void()>;

struct AddedCommand {
  std::uint32_t id = 0;
  controller::Status status;
};

// What the server needs from the running application. Every operation is
// called on a connection thread, never with a lock of the server held, and
// must be safe from many connection threads at once.
class Hooks {
 public:
  virtual ~Hooks() = default;

  // The shareUsage setting.
  virtual bool sharing_usage() = 0;
  // Adds one to the named usage counter when `enabled`.
  virtual void count(bool enabled, std::string_view name) = 0;
  // Applies a request other than "hold" and returns the new status with its
  // update record, or the message for the user.
  virtual Result<controller::Status> dispatch(const Request& request) = 0;
  // Turns keeping awake off and asks the application to end; returns to its
  // caller. The server has stopped (Server::stop) before it calls this.
  virtual void quit() = 0;
  // Registers a wrapped command with its release callback. Cannot fail.
  virtual AddedCommand add_command(std::string name, std::string cwd, std::uint32_t pid,
                                   ReleaseCallback release) = 0;
  // The wrapped command's connection has ended, or its hold reply could not
  // be written (then without an outcome); an id no longer registered is no
  // error.
  virtual void command_ended(std::uint32_t id, std::optional<Outcome> outcome) = 0;
};

// The listening socket ctl.sock. Move-only. Dropping it removes the socket
// file, but only while that file is still the one this listener bound: a
// listener that outlived its file never deletes a newer instance's socket.
class Listener {
 public:
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Removes the socket file now, on the same terms as dropping the listener
  // would; later calls do nothing.
  void remove_file();

 private:
  friend Result<Listener, IoError> bind();
  Listener(Fd fd, std::string path, dev_t dev, ino_t ino)
      : fd_(std::move(fd)), path_(std::move(path)), dev_(dev), ino_(ino) {}

  Fd fd_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Binds ctl.sock in the support folder, making that folder private first. A
// socket file that nothing answers on (left by a crash) is replaced; while
// another instance listens on it, binding fails with "Address already in
// use" and leaves that instance alone.
Result<Listener, IoError> bind();

// The answer to "on", "toggle", "extend" and "hold" once the server has
// stopped, and while a "quit" is being answered: their effect would end with
// the process.
inline constexpr std::string_view kQuittingError =
    "Wakelantern is quitting; try again in a moment.";

namespace detail {
struct ServerState;
}

// A serving control channel, shared by its accept thread, its connections
// and the application, which stops it when quitting or restarting begins.
class Server {
 public:
  // Before keeping awake is turned off at a quit or a restart. From then on
  // "on", "toggle", "extend" and "hold" are refused with kQuittingError,
  // never carried out, while "status", "off", "set" and "quit" are served as
  // before, on connections open or queued at the stop as well. The first
  // call removes ctl.sock while it is still the file this server bound and
  // lets no new client connect. Every call returns once the requests of
  // those four kinds already being carried out have ended, so that the
  // turn-off that follows covers them, and once the accept thread has handed
  // on the connections still queued and ended. Any thread, but not a
  // connection while it carries out one of those four.
  void stop() const;

 private:
  friend Result<Server, IoError> serve(Listener, std::shared_ptr<Hooks>, std::string,
                                       std::chrono::milliseconds);
  explicit Server(std::shared_ptr<detail::ServerState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ServerState> state_;
};

// Starts the accept thread, which starts one detached thread per connection,
// each served by handle_client with `read_timeout`, until the server is
// stopped. A "quit" refuses what a stop refuses from before its reply is
// written, once the requests of those kinds being carried out have ended,
// so that a client that reads the reply and asks again is never told ok;
// when the reply cannot be written they are served again and nothing
// quits, otherwise the server stops before the application hears of the
// quit. The listener, the hooks and the token live as long as the server
// and its connections. Fails only when the accept thread cannot be started.
Result<Server, IoError> serve(Listener listener, std::shared_ptr<Hooks> hooks, std::string token,
                              std::chrono::milliseconds read_timeout = kReadTimeOut);

// Serves one connection to its end on the calling thread: refuses a peer of
// another user, reads one request line (`read_timeout` per wait), checks the
// token and answers (a write that cannot go on for 5 seconds fails); a hold
// keeps the connection, without a read time-out, until the wrapper closes
// it. A hold whose reply cannot be written, or whose read time-out cannot
// be cleared, ends at once, without an outcome.
Result<void, IoError> handle_client(Fd stream, std::shared_ptr<Hooks> hooks,
                                    std::shared_ptr<const std::string> token,
                                    std::chrono::milliseconds read_timeout = kReadTimeOut);

}  // namespace wl::ipc
