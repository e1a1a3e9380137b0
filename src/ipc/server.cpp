#include "ipc/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "common/log.h"
#include "common/text.h"
#include "common/thread.h"
#include "ipc/line.h"
#include "ipc/socket.h"
#include "paths/paths.h"

namespace wl::ipc {

namespace detail {

// What the accept thread, the connections and the application's handle
// share. Nothing waits for a peer under `mutex`.
struct ServerState {
  explicit ServerState(Listener bound) : listener(std::move(bound)) {}

  // Lets one request whose effect ends with the process be carried out,
  // unless quitting has begun; every true is followed by one leave().
  bool enter() {
    std::lock_guard lock(mutex);
    if (stopping || quits_answering > 0) return false;
    ++carrying_out;
    return true;
  }

  void leave() {
    std::lock_guard lock(mutex);
    if (--carrying_out == 0) carried_out.notify_all();
  }

  bool stopped() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // A quit is about to be answered: refuse what a stop refuses, once the
  // requests already being carried out have ended, until resume() (the
  // reply could not be written) or for good by stop(). Unlike a stop this
  // can be undone: the socket and the listener stay as they are.
  void hold_off() {
    std::unique_lock lock(mutex);
    ++quits_answering;
    carried_out.wait(lock, [this] { return carrying_out == 0; });
  }

  void resume() {
    std::lock_guard lock(mutex);
    --quits_answering;
  }

  void stop() {
    Finished accepting;
    {
      std::unique_lock lock(mutex);
      if (!std::exchange(stopping, true)) {
        listener.remove_file();
        // Connecting is refused from now on; accept still hands out the
        // connections already queued, then fails with EINVAL.
        ::shutdown(listener.fd(), SHUT_RDWR);
      }
      carried_out.wait(lock, [this] { return carrying_out == 0; });
      accepting = accept_ended;
    }
    if (accepting.valid()) accepting.wait();
  }

  Listener listener;
  std::mutex mutex;
  std::condition_variable carried_out;
  bool stopping = false;    // guarded by mutex
  int quits_answering = 0;  // guarded by mutex
  int carrying_out = 0;     // guarded by mutex
  Finished accept_ended;    // guarded by mutex; set once the accept thread runs
};

}  // namespace detail

namespace {

using detail::ServerState;

constexpr std::string_view kLog = "wakelantern_lib::ipc";

// One accepted stream, shared by its connection thread and, for a hold, the
// release callback; the socket closes when the last of them lets go.
//
// The release callback runs under the controller lock on whichever thread
// turns keeping awake off, possibly before the hold reply has been written.
// The wrapper must see its reply first, so until then the callback only
// leaves a note and the connection thread writes the release after the
// reply. `mutex` guards the two flags only; no I/O happens under it, so the
// controller's holder never waits for a socket here.
struct Connection {
  explicit Connection(Fd stream) : fd(std::move(stream)) {}

  Fd fd;
  std::mutex mutex;
  bool replied = false;            // the hold reply has been written
  bool release_requested = false;  // a release was asked for (at most one is sent)
};

// Runs under the controller lock, on whichever thread turns keeping awake
// off, so it must never wait for the wrapper: one that stopped reading until
// its socket filled up would hold that lock, and every request after it,
// for as long as it liked. Such a connection is shut down instead, which
// ends its hold. Other errors are ignored: the wrapper may be gone.
// The line is built each time: connection threads are detached, and a
// function-local static would be destroyed at exit under one still running.
void write_release(const Connection& connection) {
  const std::string line = json::encode(HoldEvent::Release) + "\n";
  const int fd = connection.fd.get();
  ssize_t n;
  do {
    n = ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) return;
  if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) ::shutdown(fd, SHUT_RDWR);
}

void send_release_event(Connection& connection) {
  {
    std::lock_guard lock(connection.mutex);
    if (connection.release_requested) return;
    connection.release_requested = true;
    if (!connection.replied) return;
  }
  write_release(connection);
}

// Marks the hold reply as written and sends a release that was asked for in
// the meantime.
void after_hold_reply(Connection& connection) {
  bool release_now = false;
  {
    std::lock_guard lock(connection.mutex);
    connection.replied = true;
    release_now = connection.release_requested;
  }
  if (release_now) write_release(connection);
}

// Compares every byte whatever the first difference, so the time taken says
// nothing about how much of a guess was right.
bool same_token(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

Response reply_for(Result<controller::Status> result) {
  if (!result) return Response{false, std::nullopt, std::move(result).error()};
  return Response{true, std::move(result).value(), std::nullopt};
}

Response refusal(std::string error) {
  return Response{false, std::nullopt, std::move(error)};
}

// A session started, extended or toggled on, or a command registered, once
// quitting has begun, would be answered ok and then lost with the process.
bool ends_with_the_process(const Request& request) {
  return std::holds_alternative<Request::On>(request.kind) ||
         std::holds_alternative<Request::Toggle>(request.kind) ||
         std::holds_alternative<Request::Extend>(request.kind) ||
         std::holds_alternative<Request::Hold>(request.kind);
}

// `work()`, unless quitting has begun (nullopt); a stop, and a quit before
// it answers, wait for it.
// Without a server (a connection served on its own) it always runs.
template <class Work>
auto unless_stopped(ServerState* server, Work&& work) -> std::optional<decltype(work())> {
  if (!server) return work();
  if (!server->enter()) return std::nullopt;
  struct Leave {
    ServerState& server;
    ~Leave() { server.leave(); }
  } leave{*server};
  return work();
}

// While a quit is being answered on this connection (ServerState::hold_off);
// nothing without a server.
class QuitAnswering {
 public:
  explicit QuitAnswering(ServerState* server) : server_(server) {
    if (server_) server_->hold_off();
  }
  QuitAnswering(const QuitAnswering&) = delete;
  QuitAnswering& operator=(const QuitAnswering&) = delete;
  ~QuitAnswering() {
    if (server_) server_->resume();
  }

 private:
  ServerState* server_;
};

Result<void, IoError> serve_hold(const std::shared_ptr<Connection>& connection, LineReader& reader,
                                 Hooks& hooks, Request::Hold hold, ServerState* server) {
  ReleaseCallback release = [connection] { send_release_event(*connection); };
  auto added = unless_stopped(server, [&] {
    return hooks.add_command(std::move(hold.name), std::move(hold.cwd), hold.pid,
                             std::move(release));
  });
  if (!added) return write_line(connection->fd.get(), refusal(std::string(kQuittingError)));
  auto answered = write_line(connection->fd.get(), Response{true, std::move(added->status), {}});
  if (answered) {
    after_hold_reply(*connection);
    answered = set_read_timeout(connection->fd.get(), std::nullopt);
  }
  if (!answered) {
    // The wrapper may have given up waiting and hold by itself now, and
    // without a connection that waits for its reports nothing would ever
    // end this command: it would keep the machine awake for nobody.
    hooks.command_ended(added->id, std::nullopt);
    return answered;
  }

  // Whatever ends the reports (the wrapper closing, a broken line) ends the
  // hold without a word back.
  std::optional<Outcome> outcome;
  for (;;) {
    auto report = read_line<HoldReport>(reader);
    if (!report || !*report) break;
    outcome = std::move((*report)->outcome);
  }
  hooks.command_ended(added->id, std::move(outcome));
  return {};
}

// handle_client, and for a connection of `server` its part in a stop.
Result<void, IoError> serve_client(Fd stream, const std::shared_ptr<Hooks>& hooks,
                                   const std::string& token, std::chrono::milliseconds read_timeout,
                                   ServerState* server) {
  // The token guards against other programs of the same user; other users
  // are turned away before they may say anything.
  auto uid = peer_uid(stream.get());
  if (!uid) return fail(std::move(uid).error());
  if (*uid != ::geteuid())
    return fail(IoError::of(IoError::Kind::PermissionDenied,
                            format("refused a connection from user {}", *uid)));

  auto timed = set_read_timeout(stream.get(), read_timeout);
  if (!timed) return timed;
  // A client that sends a request and then reads nothing must not keep this
  // thread writing its reply for good.
  auto bounded = set_send_timeout(stream.get(), kSendTimeOut);
  if (!bounded) return bounded;

  auto connection = std::make_shared<Connection>(std::move(stream));
  const int fd = connection->fd.get();
  LineReader reader(fd);
  reader.set_max_line(kMaxRequestLine);

  auto envelope = read_line<Envelope>(reader);
  if (!envelope) return write_line(fd, refusal("Bad request: " + envelope.error().text));
  if (!*envelope) return {};
  Envelope& request = **envelope;

  if (!same_token(request.token, token)) return write_line(fd, refusal("Not authorized."));

  if (auto* hold = std::get_if<Request::Hold>(&request.request.kind))
    return serve_hold(connection, reader, *hooks, std::move(*hold), server);

  hooks->count(hooks->sharing_usage(), "cli_command");

  if (std::holds_alternative<Request::Quit>(request.request.kind)) {
    // A client may read this reply and ask again at once: what the exit
    // would lose is refused from before the reply goes out, and the reply
    // shows the state just before quitting. A client that cannot be told
    // does not get the application quit under it, and everything is served
    // again as before.
    QuitAnswering answering(server);
    auto written = write_line(fd, reply_for(hooks->dispatch(Request{Request::Status{}})));
    if (!written) return written;
    if (server) server->stop();
    hooks->quit();
    return {};
  }

  if (!ends_with_the_process(request.request))
    return write_line(fd, reply_for(hooks->dispatch(request.request)));
  auto done = unless_stopped(server, [&] { return hooks->dispatch(request.request); });
  if (!done) return write_line(fd, refusal(std::string(kQuittingError)));
  return write_line(fd, reply_for(std::move(*done)));
}

void run_connection(Fd stream, const std::shared_ptr<Hooks>& hooks,
                    const std::shared_ptr<const std::string>& token,
                    std::chrono::milliseconds read_timeout,
                    const std::shared_ptr<ServerState>& server) {
  auto served = serve_client(std::move(stream), hooks, *token, read_timeout, server.get());
  if (!served) log::debug(kLog, format("control client: {}", served.error().text));
}

bool short_of_resources(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Until the server stops and its queue is empty: a stopped listener fails
// every accept after the last queued connection, at once.
void accept_loop(const std::shared_ptr<ServerState>& server, const std::shared_ptr<Hooks>& hooks,
                 const std::shared_ptr<const std::string>& token,
                 std::chrono::milliseconds read_timeout) {
  for (;;) {
    const int accepted = ::accept4(server->listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      const int err = errno;
      if (server->stopped()) return;
      // Out of descriptors or memory, accepting again at once fails again:
      // give the connections that are open a moment to end.
      if (short_of_resources(err)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto started = spawn_detached(
        "control client", [stream = Fd(accepted), hooks, token, read_timeout, server]() mutable {
          run_connection(std::move(stream), hooks, token, read_timeout, server);
        });
    // The stream went with the thread that did not start: the client sees
    // the connection close and may try again.
    if (!started)
      log::warn(kLog,
                format("control client: could not start its thread: {}", started.error().text));
  }
}

Result<Fd, IoError> listen_at(const sockaddr_un& address) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(IoError::from_errno(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(IoError::from_errno(errno));
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    const int err = errno;
    ::unlink(address.sun_path);
    return fail(IoError::from_errno(err));
  }
  return fd;
}

// Whether a server answers at `address`. Never blocks: a listener whose
// queue is full is busy, not gone. When in doubt the answer is yes, so that
// nothing we cannot judge gets removed.
bool someone_listens(const sockaddr_un& address) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe) return true;
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return true;
  return errno != ECONNREFUSED && errno != ENOENT;
}

}  // namespace

Listener::Listener(Listener&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::exchange(other.path_, {})),
      dev_(other.dev_),
      ino_(other.ino_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    remove_file();
    fd_ = std::move(other.fd_);
    path_ = std::exchange(other.path_, {});
    dev_ = other.dev_;
    ino_ = other.ino_;
  }
  return *this;
}

Listener::~Listener() {
  remove_file();
}

void Listener::remove_file() {
  if (path_.empty()) return;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlink(path_.c_str());
  path_.clear();
}

Result<Listener, IoError> bind() {
  auto file = paths::ensure_support_file(paths::kSocketFile);
  if (!file) return fail(std::move(file).error());
  std::string path = std::move(file).value();
  auto address = socket_address(path);
  if (!address) return fail(std::move(address).error());

  auto fd = listen_at(*address);
  if (!fd && fd.error().code == EADDRINUSE && !someone_listens(*address)) {
    // Left behind by an instance that did not get to clean up.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(IoError::from_errno(errno));
    fd = listen_at(*address);
  }
  if (!fd) return fail(std::move(fd).error());

  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(IoError::from_errno(err));
  }
  return Listener(std::move(fd).value(), std::move(path), st.st_dev, st.st_ino);
}

void Server::stop() const {
  state_->stop();
}

Result<Server, IoError> serve(Listener listener, std::shared_ptr<Hooks> hooks, std::string token,
                              std::chrono::milliseconds read_timeout) {
  auto state = std::make_shared<ServerState>(std::move(listener));
  auto shared_token = std::make_shared<const std::string>(std::move(token));
  auto started = spawn_detached("control channel",
                                [state, hooks = std::move(hooks), token = std::move(shared_token),
                                 read_timeout] { accept_loop(state, hooks, token, read_timeout); });
  if (!started) return fail(std::move(started).error());
  {
    std::lock_guard lock(state->mutex);
    state->accept_ended = std::move(started).value();
  }
  return Server(std::move(state));
}

Result<void, IoError> handle_client(Fd stream, std::shared_ptr<Hooks> hooks,
                                    std::shared_ptr<const std::string> token,
                                    std::chrono::milliseconds read_timeout) {
  return serve_client(std::move(stream), hooks, *token, read_timeout, nullptr);
}

}  // namespace wl::ipc
