#include "ipc/client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "common/thread.h"
#include "common/utf8.h"
#include "ipc/line.h"
#include "ipc/socket.h"
#include "paths/paths.h"

namespace wl::ipc {

// The held connection and the reader that took in its reply. The listener
// reads through that same reader: a release that came in the same read as
// the reply is already in its buffer, not on the socket.
struct HoldLink::Shared {
  explicit Shared(Fd stream) : fd(std::move(stream)), reader(fd.get()) {}

  Fd fd;
  LineReader reader;

  std::mutex mutex;
  std::condition_variable callback_ended;
  bool stopped = false;           // guarded by mutex
  bool callback_running = false;  // guarded by mutex
};

namespace {

static_assert(2 * 6 * kMaxHoldText + 256 < kMaxRequestLine,
              "a hold line with the longest name and cwd must fit the server's cap");

IoError unexpected_eof(std::string text) {
  return IoError::of(IoError::Kind::UnexpectedEof, std::move(text));
}

SendError at(SendError::Step step, IoError error) {
  return SendError{std::move(error), step};
}

// Sends the request with the token as it is now (a retry after the
// application started must pick up its new one) and reads the reply through
// `reader`, the caller's reader over `stream`.
Result<std::optional<Response>, SendError> exchange(const Fd& stream, LineReader& reader,
                                                    Request request) {
  auto token = paths::read_token();
  if (!token) return fail(at(SendError::Step::Token, std::move(token).error()));
  auto written = write_line(stream.get(), Envelope{std::move(token).value(), std::move(request)});
  if (!written) return fail(at(SendError::Step::Exchange, std::move(written).error()));
  reader.set_max_line(kMaxReplyLine);
  auto reply = read_line<Response>(reader);
  if (!reply) return fail(at(SendError::Step::Exchange, std::move(reply).error()));
  return std::move(reply).value();
}

}  // namespace

Result<Fd, IoError> connect(std::chrono::milliseconds read_timeout) {
  auto address = socket_address(socket_path());
  if (!address) return fail(std::move(address).error());
  Fd stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!stream) return fail(IoError::from_errno(errno));
  // A listener whose queue is full keeps a blocking connect waiting until
  // this runs out; it then fails with EAGAIN.
  auto bounded = set_send_timeout(stream.get(), kSendTimeOut);
  if (!bounded) return fail(std::move(bounded).error());
  const auto* raw = reinterpret_cast<const sockaddr*>(&*address);
  while (::connect(stream.get(), raw, sizeof *address) != 0) {
    if (errno != EINTR) return fail(IoError::from_errno(errno));
  }
  // Whoever answers here gets our token and tells us what to do: it must be
  // the application of this user, not a socket another user planted.
  auto uid = peer_uid(stream.get());
  if (!uid) return fail(std::move(uid).error());
  if (*uid != ::geteuid())
    return fail(IoError::of(IoError::Kind::PermissionDenied,
                            "The control socket belongs to another user."));
  auto timed = set_read_timeout(stream.get(), read_timeout);
  if (!timed) return fail(std::move(timed).error());
  return stream;
}

Result<Response, SendError> send(const Request& request, std::chrono::milliseconds read_timeout) {
  auto stream = connect(read_timeout);
  if (!stream) return fail(at(SendError::Step::Connect, std::move(stream).error()));
  LineReader reader(stream->get());
  auto reply = exchange(*stream, reader, request);
  if (!reply) return fail(std::move(reply).error());
  if (!*reply)
    return fail(at(SendError::Step::Exchange, unexpected_eof("The app closed the connection.")));
  return std::move(**reply);
}

Result<HoldLink, IoError> HoldLink::register_hold(std::string name, std::string cwd,
                                                  std::uint32_t pid,
                                                  std::chrono::milliseconds read_timeout) {
  auto stream = connect(read_timeout);
  if (!stream) return fail(std::move(stream).error());
  auto shared = std::make_shared<Shared>(std::move(stream).value());
  // Too long a line would be refused as a bad request, and the command
  // would seem to run without an application.
  name.resize(utf8::truncate(name, kMaxHoldText).size());
  cwd.resize(utf8::truncate(cwd, kMaxHoldText).size());
  auto reply = exchange(shared->fd, shared->reader,
                        Request{Request::Hold{std::move(name), std::move(cwd), pid}});
  if (!reply) return fail(static_cast<IoError&&>(std::move(reply).error()));
  if (!*reply) return fail(unexpected_eof("No reply."));
  Response& response = **reply;
  if (!response.ok) return fail(IoError::other(std::move(response.error).value_or("")));
  auto cleared = set_read_timeout(shared->fd.get(), std::nullopt);
  if (!cleared) return fail(std::move(cleared).error());
  return HoldLink(std::move(shared));
}

void HoldLink::on_release(std::function<void()> callback) {
  if (!shared_ || listening_) return;
  listening_ = true;
  // Without a listener the wrapper keeps its own hold until the command
  // ends, which is what it does when no application runs at all.
  (void)spawn_detached("release listener", [shared = shared_, on_release = std::move(callback)] {
    // The one event is a few bytes; a line that keeps growing is not one.
    shared->reader.set_max_line(kMaxRequestLine);
    auto event = read_line<HoldEvent>(shared->reader);
    if (!event || !*event || **event != HoldEvent::Release || !on_release) return;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stopped) return;
      shared->callback_running = true;
    }
    struct Ended {
      Shared& shared;
      ~Ended() {
        {
          std::lock_guard lock(shared.mutex);
          shared.callback_running = false;
        }
        shared.callback_ended.notify_all();
      }
    } ended{*shared};
    on_release();
  });
}

void HoldLink::stop_listening() {
  if (!shared_) return;
  std::unique_lock lock(shared_->mutex);
  shared_->stopped = true;
  shared_->callback_ended.wait(lock, [this] { return !shared_->callback_running; });
}

void HoldLink::done(const Outcome& outcome) && {
  if (!shared_) return;
  stop_listening();
  (void)write_line(shared_->fd.get(), HoldReport{outcome});
  shared_.reset();
}

}  // namespace wl::ipc
