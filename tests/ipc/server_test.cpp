// The control server in this process, on a temporary support folder, driven
// by raw socket lines and by the client; the stand-in application records
// what reached it.

#include "ipc/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/scratch.h"
#include "common/watchdog.h"
#include "ipc/client.h"
#include "ipc/line.h"
#include "ipc/socket.h"
#include "ipc/test_hooks.h"
#include "paths/paths.h"

namespace wl::ipc {
namespace {

using namespace std::chrono_literals;
using test::TestHooks;

// Only bounds a hang; nothing here waits this long when it works.
constexpr auto kHang = 60s;

// A read time-out short enough to wait beyond in a test. Waits that must
// stay within it take six tenths of it, leaving the rest spare.
constexpr std::chrono::milliseconds kShortReadTimeOut = 2s;

void guard_reads(int fd) {
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Fd raw_connect(const std::string& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto address = socket_address(path);
  EXPECT_TRUE(address);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0)
      << errno_text(errno);
  guard_reads(fd.get());
  return fd;
}

void send_bytes(const Fd& fd, std::string_view bytes) {
  auto written = send_all(fd.get(), bytes);
  EXPECT_TRUE(written) << written.error().text;
}

// Everything the server writes until it closes. A reset after the reply
// (the server closed with our bytes unread) also ends it.
std::string read_to_end(const Fd& fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      EXPECT_TRUE(n == 0 || errno == ECONNRESET) << errno_text(errno);
      return out;
    }
  }
}

std::string next_line(LineReader& reader) {
  std::string line;
  auto n = reader.read_line_bytes(line);
  EXPECT_TRUE(n) << n.error().text;
  return line;
}

Response reply_of(std::string_view line) {
  auto reply = parse_line<Response>(line);
  EXPECT_TRUE(reply) << line;
  return reply ? *reply : Response{};
}

std::string refusal_line(const std::string& error) {
  return response_to_json(Response{false, std::nullopt, error}) + "\n";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class ControlServer : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_CONFIG_HOME", scratch_.path());
    auto token = paths::write_token();
    ASSERT_TRUE(token) << token.error().text;
    token_ = *token;
  }

  void start_server(std::chrono::milliseconds read_timeout = kReadTimeOut) {
    auto listener = bind();
    ASSERT_TRUE(listener) << listener.error().text;
    path_ = listener->path();
    auto served = serve(std::move(*listener), hooks_, token_, read_timeout);
    ASSERT_TRUE(served) << served.error().text;
    server_.emplace(std::move(*served));
  }

  // A request line with our token and the given members after it.
  std::string line(std::string_view members) const {
    return "{\"token\":\"" + token_ + "\"," + std::string(members) + "}\n";
  }

  // An "on" that the application stands still in until `going_on` is ready;
  // its connection, once the "on" is being carried out.
  Fd on_being_carried_out(std::shared_future<void> going_on) {
    auto reached = std::make_shared<std::promise<void>>();
    hooks_->before_dispatch = [reached, going_on](const Request& request) {
      if (!std::holds_alternative<Request::On>(request.kind)) return;
      reached->set_value();
      going_on.wait();
    };
    Fd on = raw_connect(path_);
    send_bytes(on, line("\"cmd\":\"on\",\"length\":\"forever\""));
    reached->get_future().wait();
    return on;
  }

  // Writes `bytes`, ends our side of the stream and reads the whole answer.
  std::string exchange(std::string_view bytes) const {
    Fd fd = raw_connect(path_);
    send_bytes(fd, bytes);
    ::shutdown(fd.get(), SHUT_WR);
    return read_to_end(fd);
  }

  wl::test::ScratchDir scratch_;
  wl::test::ScopedEnv env_;
  std::shared_ptr<TestHooks> hooks_ = std::make_shared<TestHooks>();
  std::string token_;
  std::string path_;
  std::optional<Server> server_;
};

class ControlServing : public ControlServer {
 protected:
  void SetUp() override {
    ControlServer::SetUp();
    ASSERT_NO_FATAL_FAILURE(start_server());
  }
};

// ---------------------------------------------------------------------------
// Requests and replies

TEST_F(ControlServing, BadRequestsAreAnsweredWithTheReadersText) {
  // {T} is our 32-digit token; the positions count it in.
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"{\"cmd\":\"status\"}\n", "missing field `token` at line 1 column 16"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"  \t \n", "EOF while parsing a value at line 2 column 0"},
      {"xyz\n", "expected value at line 1 column 1"},
      {"{\"token\":5,\"cmd\":\"status\"}\n",
       "invalid type: integer `5`, expected a string at line 1 column 10"},
      {"{\"token\":\"{T}\",\"cmd\":\"nap\"}\n",
       "unknown variant `nap`, expected one of `status`, `on`, `off`, `toggle`, `extend`, "
       "`set`, `quit`, `hold` at line 1 column 56"},
      {"{\"token\":\"\xff\",\"cmd\":\"status\"}\n", "stream did not contain valid UTF-8"},
      {"{\"token\":\"{T}\",\"cmd\":\"hold\",\"name\":\"n\",\"cwd\":\"c\",\"pid\":-1}\n",
       "invalid value: integer `-1`, expected u32 at line 1 column 87"},
      {"{\"token\":\"{T}\",\"cmd\":\"hold\",\"name\":\"n\",\"pid\":1}\n",
       "missing field `cwd` at line 1 column 76"},
      {"{\"token\":\"{T}\",\"cmd\":\"on\",\"length\":\"seconds\"}\n",
       "invalid type: unit variant, expected newtype variant at line 1 column 74"},
      {"{\"token\":\"{T}\",\"token\":\"{T}\",\"cmd\":\"status\"}\n",
       "duplicate field `token` at line 1 column 51"},
      {"{\"token\":\"{T}\",\"cmd\":\"status\"}{}\n", "trailing characters at line 1 column 60"},
      // The stream ends inside the object, without a line feed.
      {"{\"token\":\"{T}\"", "EOF while parsing an object at line 1 column 43"},
  };
  for (const auto& c : cases) {
    const std::string bytes = replace_all(c.bytes, "{T}", token_);
    EXPECT_EQ(exchange(bytes), refusal_line("Bad request: " + c.error)) << bytes;
  }
  EXPECT_TRUE(hooks_->counts().empty());
  EXPECT_TRUE(hooks_->dispatched().empty());
  EXPECT_TRUE(hooks_->held().empty());
}

TEST_F(ControlServing, LinesEndingInCrLfOrWithTheStreamAreAnswered) {
  std::string crlf = line("\"cmd\":\"status\"");
  crlf.insert(crlf.size() - 1, "\r");
  std::string unterminated = line("\"cmd\":\"status\"");
  unterminated.pop_back();
  for (const std::string& bytes : {crlf, unterminated}) {
    const std::string answer = exchange(bytes);
    ASSERT_EQ(answer.back(), '\n');
    EXPECT_EQ(answer.find('\n'), answer.size() - 1);  // exactly one line
    const Response reply = reply_of(answer);
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.status);
    EXPECT_FALSE(reply.error);
  }
  EXPECT_EQ(hooks_->count_of("cli_command"), 2);
  EXPECT_EQ(hooks_->dispatched(), (std::vector<std::string>{"status", "status"}));
}

TEST_F(ControlServing, AWrongTokenIsNotAuthorizedAndNothingHappens) {
  std::string first_differs = token_;
  first_differs.front() = first_differs.front() == '0' ? '1' : '0';
  std::string last_differs = token_;
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
  for (const std::string& token : {std::string(), token_.substr(0, 31), token_ + "0", " " + token_,
                                   first_differs, last_differs}) {
    const std::string request =
        "{\"token\":\"" + token + "\",\"cmd\":\"on\",\"length\":\"forever\"}\n";
    EXPECT_EQ(exchange(request), "{\"ok\":false,\"error\":\"Not authorized.\"}\n") << token;
  }
  EXPECT_TRUE(hooks_->counts().empty());
  EXPECT_TRUE(hooks_->dispatched().empty());
}

TEST_F(ControlServing, RepliesCarryTheApplicationsAnswer) {
  const Response on = reply_of(exchange(line("\"cmd\":\"on\",\"length\":{\"seconds\":5400}")));
  EXPECT_TRUE(on.ok);
  ASSERT_TRUE(on.status);
  EXPECT_TRUE(on.status->session);
  // A refusal reaches the client word for word, and still counts as a use.
  EXPECT_EQ(exchange(line("\"cmd\":\"extend\",\"seconds\":0")),
            "{\"ok\":false,\"error\":\"Extend by more than zero.\"}\n");
  EXPECT_EQ(hooks_->count_of("cli_command"), 2);
  EXPECT_EQ(hooks_->dispatched(), (std::vector<std::string>{"on", "extend"}));
}

TEST_F(ControlServing, AClientThatClosesWithoutWritingGetsNothing) {
  EXPECT_EQ(exchange(""), "");
  // The server closed its side, so it has finished with the connection.
  EXPECT_TRUE(hooks_->counts().empty());
  EXPECT_TRUE(hooks_->dispatched().empty());
}

TEST_F(ControlServer, TheReadTimeOutCountsEachWaitNotTheWholeLine) {
  // Each pause leaves a loaded machine seconds to spare, and together they
  // last longer than the time-out.
  constexpr std::chrono::milliseconds kTimeOut = 5s;
  constexpr auto kPause = 2s;
  constexpr std::size_t kPieces = 4;
  ASSERT_NO_FATAL_FAILURE(start_server(kTimeOut));
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  Fd silent = raw_connect(path_);
  Fd slow = raw_connect(path_);

  const std::string request = line("\"cmd\":\"status\"");
  const std::size_t piece = request.size() / kPieces + 1;
  for (std::size_t at = 0; at < request.size(); at += piece) {
    if (at) std::this_thread::sleep_for(kPause);
    send_bytes(slow, request.substr(at, piece));
  }
  EXPECT_TRUE(reply_of(read_to_end(slow)).ok);

  EXPECT_EQ(read_to_end(silent), refusal_line("Bad request: " + errno_text(EAGAIN)));
  EXPECT_GE(Clock::now() - start, kTimeOut);
  EXPECT_EQ(hooks_->count_of("cli_command"), 1);
}

TEST_F(ControlServing, AnOverLongLineIsRefusedBeforeTheToken) {
  // A valid request, only far too long: the token is never looked at.
  const std::string request =
      line("\"cmd\":\"set\",\"key\":\"hotkey\",\"value\":\"" + std::string(70000, 'x') + "\"");
  Fd fd = raw_connect(path_);
  std::thread writer([&] { (void)send_all(fd.get(), request); });  // may fail once refused
  const std::string answer = read_to_end(fd);
  writer.join();
  EXPECT_EQ(answer, refusal_line("Bad request: line longer than 65536 bytes"));
  EXPECT_TRUE(hooks_->counts().empty());
  EXPECT_TRUE(hooks_->dispatched().empty());
}

TEST_F(ControlServing, QuitRepliesWithTheStatusBeforeQuitting) {
  hooks_->set_session(true);
  const Response reply = reply_of(exchange(line("\"cmd\":\"quit\"")));
  EXPECT_TRUE(reply.ok);
  ASSERT_TRUE(reply.status);
  EXPECT_TRUE(reply.status->session);
  EXPECT_EQ(hooks_->quits(), 1);
  EXPECT_EQ(hooks_->dispatched(), std::vector<std::string>{"status"});
  EXPECT_EQ(hooks_->count_of("cli_command"), 1);
}

// ---------------------------------------------------------------------------
// Quitting

const std::string kHoldMembers = "\"cmd\":\"hold\",\"name\":\"make\",\"cwd\":\"~\",\"pid\":7";

TEST_F(ControlServer, OnceQuittingHasBegunWhatWouldBeLostIsRefused) {
  wl::test::Watchdog watchdog(120s, "OnceQuittingHasBegunWhatWouldBeLostIsRefused");
  struct Case {
    const char* members;
    bool refused;
  };
  const std::string hold = kHoldMembers;
  const Case cases[] = {
      {"\"cmd\":\"on\",\"length\":\"forever\"", true},
      {"\"cmd\":\"toggle\"", true},
      {"\"cmd\":\"extend\",\"seconds\":60", true},
      {hold.c_str(), true},
      {"\"cmd\":\"status\"", false},
      {"\"cmd\":\"off\"", false},
      {"\"cmd\":\"set\",\"key\":\"notify\",\"value\":\"off\"", false},
      {"\"cmd\":\"quit\"", false},  // a second quit still succeeds
  };
  struct Beginning {
    const char* what;
    bool by_quit;
  };
  for (const Beginning b : {Beginning{"the application stops the server", false},
                            Beginning{"a quit from the command line", true}}) {
    hooks_ = std::make_shared<TestHooks>();
    ASSERT_NO_FATAL_FAILURE(start_server());
    // Open before quitting begins (accepted or still queued); each request
    // is written after.
    std::vector<Fd> open;
    for (std::size_t i = 0; i < std::size(cases); ++i) open.push_back(raw_connect(path_));
    if (b.by_quit) {
      EXPECT_TRUE(reply_of(exchange(line("\"cmd\":\"quit\""))).ok);
      // The server stops before the application hears of the quit.
      ASSERT_TRUE(hooks_->wait_until([](const TestHooks::State& s) { return s.quits == 1; }));
    } else {
      server_->stop();
    }
    struct stat st {};
    EXPECT_NE(::lstat(path_.c_str(), &st), 0) << b.what << ": the socket file is still there";

    for (std::size_t i = 0; i < std::size(cases); ++i) {
      send_bytes(open[i], line(cases[i].members));
      ::shutdown(open[i].get(), SHUT_WR);
      const std::string reply = read_to_end(open[i]);
      if (cases[i].refused) {
        EXPECT_EQ(reply, refusal_line(std::string(kQuittingError))) << b.what << cases[i].members;
      } else {
        EXPECT_TRUE(reply_of(reply).ok) << b.what << cases[i].members << reply;
      }
    }
    std::vector<std::string> expected{"status", "off", "set", "status"};
    if (b.by_quit) expected.insert(expected.begin(), "status");
    EXPECT_EQ(hooks_->dispatched(), expected) << b.what;
    EXPECT_TRUE(hooks_->held().empty()) << b.what;
    EXPECT_EQ(hooks_->quits(), b.by_quit ? 2 : 1) << b.what;
    // Refused or not, each was a use of the command line; the hold is not.
    EXPECT_EQ(hooks_->count_of("cli_command"), b.by_quit ? 8 : 7) << b.what;
  }
}

TEST_F(ControlServer, QuittingLeavesANewerInstancesSocketAlone) {
  wl::test::Watchdog watchdog(120s, "QuittingLeavesANewerInstancesSocketAlone");
  ASSERT_NO_FATAL_FAILURE(start_server());
  Fd quit = raw_connect(path_);
  // The single instance was let go for a restart, and a new instance bound
  // the path before this one ended.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  auto newer = bind();
  ASSERT_TRUE(newer) << newer.error().text;
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  const ino_t newer_file = st.st_ino;

  server_->stop();
  send_bytes(quit, line("\"cmd\":\"quit\""));
  EXPECT_TRUE(reply_of(read_to_end(quit)).ok);
  ASSERT_TRUE(hooks_->wait_until([](const TestHooks::State& s) { return s.quits == 1; }));
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0) << "the newer instance's socket was removed";
  EXPECT_EQ(st.st_ino, newer_file);
}

TEST_F(ControlServing, AStopWaitsForARequestBeingCarriedOut) {
  wl::test::Watchdog watchdog(120s, "AStopWaitsForARequestBeingCarriedOut");
  std::promise<void> go_on;
  Fd on = on_being_carried_out(go_on.get_future().share());

  auto stopped = std::async(std::launch::async, [this] { server_->stop(); });
  // Only a stop that waits lets the turn-off after it cover this "on".
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);
  go_on.set_value();
  EXPECT_EQ(stopped.wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(hooks_->dispatched(), std::vector<std::string>{"on"});
  EXPECT_TRUE(reply_of(read_to_end(on)).ok);
}

TEST_F(ControlServing, AQuitIsAnsweredOnceARequestBeingCarriedOutHasEnded) {
  wl::test::Watchdog watchdog(120s, "AQuitIsAnsweredOnceARequestBeingCarriedOutHasEnded");
  std::promise<void> go_on;
  Fd on = on_being_carried_out(go_on.get_future().share());

  Fd quit = raw_connect(path_);
  send_bytes(quit, line("\"cmd\":\"quit\""));
  ::shutdown(quit.get(), SHUT_WR);
  pollfd answered{quit.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&answered, 1, 300), 0) << "the quit was answered while the \"on\" went on";
  go_on.set_value();
  // The reply shows the session, which the turn-off that follows ends.
  const Response reply = reply_of(read_to_end(quit));
  EXPECT_TRUE(reply.ok);
  ASSERT_TRUE(reply.status);
  EXPECT_TRUE(reply.status->session);
  EXPECT_TRUE(reply_of(read_to_end(on)).ok);
  ASSERT_TRUE(hooks_->wait_until([](const TestHooks::State& s) { return s.quits == 1; }));
  EXPECT_EQ(hooks_->dispatched(), (std::vector<std::string>{"on", "status"}));
}

// A client that asks again while a quit is being answered, or as soon as it
// has read the quit's reply, must not be told ok and then lose what it asked
// for to the exit.
TEST_F(ControlServer, WhileAQuitIsAnsweredWhatWouldBeLostIsRefused) {
  wl::test::Watchdog watchdog(120s, "WhileAQuitIsAnsweredWhatWouldBeLostIsRefused");
  struct Moment {
    const char* what;
    bool after_reply;  // or while the reply's status is being taken
  };
  for (const Moment m : {Moment{"while the reply is being made", false},
                         Moment{"after the reply was read, before the application quit", true}}) {
    hooks_ = std::make_shared<TestHooks>();
    // The stand-in application stands still at that moment until let go.
    auto reached = std::make_shared<std::promise<void>>();
    auto go_on = std::make_shared<std::promise<void>>();
    std::function<void()> stand_still = [reached, going_on = go_on->get_future().share()] {
      reached->set_value();
      going_on.wait();
    };
    if (m.after_reply) {
      hooks_->before_quit = stand_still;
    } else {
      hooks_->before_dispatch = [stand_still](const Request& request) {
        if (std::holds_alternative<Request::Status>(request.kind)) stand_still();
      };
    }
    ASSERT_NO_FATAL_FAILURE(start_server());
    // Opened before the quit, as a client that finds the socket gone once
    // quitting has begun cannot ask at all.
    Fd again = raw_connect(path_);
    Fd quit = raw_connect(path_);
    LineReader reader(quit.get());
    send_bytes(quit, line("\"cmd\":\"quit\""));
    if (m.after_reply) {
      EXPECT_TRUE(reply_of(next_line(reader)).ok) << m.what;
    } else {
      reached->get_future().wait();
    }

    send_bytes(again, line("\"cmd\":\"on\",\"length\":\"forever\""));
    ::shutdown(again.get(), SHUT_WR);
    EXPECT_EQ(read_to_end(again), refusal_line(std::string(kQuittingError))) << m.what;

    go_on->set_value();
    if (!m.after_reply) {
      EXPECT_TRUE(reply_of(next_line(reader)).ok) << m.what;
    }
    ASSERT_TRUE(hooks_->wait_until([](const TestHooks::State& s) { return s.quits == 1; }))
        << m.what;
    EXPECT_EQ(hooks_->dispatched(), std::vector<std::string>{"status"}) << m.what;
  }
}

// Both ends of one connection: the server's for handle_client, the peer's
// for the test.
struct Connected {
  Fd server;
  Fd peer;
};

Connected socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {Fd(fds[0]), Fd(fds[1])};
}

// handle_client on this thread, over a socket pair whose other end is given.
Result<void, IoError> serve_pair(const std::shared_ptr<TestHooks>& hooks, const std::string& token,
                                 const std::function<void(Fd&)>& client) {
  auto [server, peer] = socket_pair();
  client(peer);
  return handle_client(std::move(server), hooks, std::make_shared<const std::string>(token));
}

// handle_client on a thread of its own.
std::future<Result<void, IoError>> serve_async(const std::shared_ptr<TestHooks>& hooks,
                                               const std::string& token, Fd server) {
  return std::async(std::launch::async, [hooks, token, server = std::move(server)]() mutable {
    return handle_client(std::move(server), hooks, std::make_shared<const std::string>(token));
  });
}

TEST_F(ControlServing, AQuitWhoseReplyCannotBeWrittenDoesNotQuit) {
  wl::test::Watchdog watchdog(120s, "AQuitWhoseReplyCannotBeWrittenDoesNotQuit");
  // A client that takes nothing in: writing the reply fails at once.
  Fd quit = raw_connect(path_);
  ASSERT_EQ(::shutdown(quit.get(), SHUT_RD), 0);
  send_bytes(quit, line("\"cmd\":\"quit\""));
  // The server closes its end once it is done with the quit.
  pollfd closed{quit.get(), 0, 0};
  ASSERT_EQ(::poll(&closed, 1, static_cast<int>(std::chrono::milliseconds(kHang).count())), 1);
  ASSERT_TRUE(closed.revents & POLLHUP);
  EXPECT_EQ(hooks_->quits(), 0);
  struct stat st {};
  EXPECT_EQ(::lstat(path_.c_str(), &st), 0) << "the socket file is gone";
  // Everything is served again, also what a quit refuses while it answers.
  EXPECT_TRUE(reply_of(exchange(line("\"cmd\":\"on\",\"length\":\"forever\""))).ok);
  EXPECT_EQ(hooks_->dispatched(), (std::vector<std::string>{"status", "on"}));
}

TEST_F(ControlServer, AHoldWhoseReplyCannotBeWrittenIsDroppedAtOnce) {
  // The wrapper gave up waiting for the reply and closed; it holds by itself
  // now, and nothing would ever end a command left registered.
  auto served = serve_pair(hooks_, token_, [&](Fd& peer) {
    send_bytes(peer, line(kHoldMembers));
    peer.reset();
  });
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().code, EPIPE);
  EXPECT_TRUE(hooks_->held().empty());
  ASSERT_EQ(hooks_->ended().size(), 1u);
  EXPECT_EQ(hooks_->ended()[0].id, 1u);
  EXPECT_EQ(hooks_->ended()[0].outcome, std::nullopt);
}

// What the peer has been sent so far, without taking it in.
std::string peek_all(const Fd& fd) {
  std::string bytes(1 << 20, '\0');
  const ssize_t n = ::recv(fd.get(), bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

// Writes into `fd` until its buffer takes no more.
void fill(const Fd& fd) {
  const std::string junk(4096, 'j');
  while (::send(fd.get(), junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno_text(errno);
}

TEST_F(ControlServer, AReleaseNeverWaitsForAWrapperThatStoppedReading) {
  wl::test::Watchdog watchdog(300s, "AReleaseNeverWaitsForAWrapperThatStoppedReading");
  auto [server, peer] = socket_pair();
  guard_reads(peer.get());
  // Our own handle on the server's side, to fill the wrapper's socket as a
  // wrapper that stops reading would let it fill.
  Fd server_side(::fcntl(server.get(), F_DUPFD_CLOEXEC, 0));
  send_bytes(peer, line("\"cmd\":\"hold\",\"name\":\"make\",\"cwd\":\"~\",\"pid\":7"));
  auto served = serve_async(hooks_, token_, std::move(server));
  ASSERT_TRUE(hooks_->wait_until([](const TestHooks::State& st) { return !st.held.empty(); }));
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  while (peek_all(peer).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    // Wakes as soon as bytes arrive; the line may come in more than one go.
    pollfd readable{peer.get(), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kHang).count()));
  }
  ASSERT_NE(peek_all(peer).find('\n'), std::string::npos) << "the hold reply";
  ASSERT_NO_FATAL_FAILURE(fill(server_side));

  // Turning off holds the application's lock while it releases.
  auto off = std::async(std::launch::async, [&] { hooks_->turn_off(); });
  const bool returned = off.wait_for(kHang) == std::future_status::ready;
  if (!returned) peer.reset();  // lets the stuck write fail, so the test can end
  ASSERT_TRUE(returned) << "turning off waited for the wrapper";

  // The connection was shut down instead, which ends the hold.
  ASSERT_EQ(served.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(served.get());
  ASSERT_EQ(hooks_->ended().size(), 1u);
  EXPECT_EQ(hooks_->ended()[0].outcome, std::nullopt);
  const std::string seen = read_to_end(peer);
  EXPECT_TRUE(seen.starts_with("{\"ok\":true,")) << seen.substr(0, 40);
  EXPECT_EQ(seen.find("release"), std::string::npos);
}

TEST_F(ControlServer, AReplyNobodyReadsIsGivenUpAfterTheTimeOut) {
  wl::test::Watchdog watchdog(300s, "AReplyNobodyReadsIsGivenUpAfterTheTimeOut");
  auto [server, peer] = socket_pair();
  // A reply far larger than what the socket holds while nobody reads.
  const int small = 4096;
  ASSERT_EQ(::setsockopt(server.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  send_bytes(peer, line("\"cmd\":\"hold\",\"name\":\"" + std::string(60000, 'n') +
                        "\",\"cwd\":\"~\",\"pid\":7"));
  auto served = serve_async(hooks_, token_, std::move(server));
  const bool returned = served.wait_for(kHang) == std::future_status::ready;
  if (!returned) peer.reset();
  ASSERT_TRUE(returned) << "the connection thread waited for its reader";
  auto result = served.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, EAGAIN);
  // As for any hold whose reply could not be written.
  EXPECT_TRUE(hooks_->held().empty());
  ASSERT_EQ(hooks_->ended().size(), 1u);
  EXPECT_EQ(hooks_->ended()[0].outcome, std::nullopt);
}

// ---------------------------------------------------------------------------
// Held connections

TEST_F(ControlServer, AHoldIsRepliedReleasedAndEndedByItsWrapper) {
  ASSERT_NO_FATAL_FAILURE(start_server(kShortReadTimeOut));
  Fd fd = raw_connect(path_);
  LineReader reader(fd.get());
  send_bytes(fd, line("\"cmd\":\"hold\",\"name\":\"bun run dev\",\"cwd\":\"~/src\",\"pid\":4242"));
  const Response reply = reply_of(next_line(reader));
  EXPECT_TRUE(reply.ok);
  ASSERT_TRUE(reply.status);
  ASSERT_EQ(reply.status->commands.size(), 1u);
  EXPECT_EQ(reply.status->commands[0].name, "bun run dev");
  EXPECT_EQ(reply.status->commands[0].cwd, "~/src");
  EXPECT_EQ(reply.status->commands[0].pid, 4242u);
  const std::uint32_t id = reply.status->commands[0].id;

  // The held connection outlives the read time-out.
  std::this_thread::sleep_for(kShortReadTimeOut + 1s);
  hooks_->turn_off();
  EXPECT_EQ(next_line(reader), "{\"event\":\"release\"}\n");
  EXPECT_TRUE(hooks_->ended().empty());  // released, still connected

  send_bytes(fd, "{\"cmd\":\"done\",\"outcome\":{\"kind\":\"exited\",\"code\":3}}\n");
  send_bytes(fd, "{\"cmd\":\"done\",\"outcome\":{\"kind\":\"exited\",\"code\":-1}}\n");
  ::shutdown(fd.get(), SHUT_WR);
  EXPECT_EQ(read_to_end(fd), "");
  const auto ended = hooks_->ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].id, id);
  EXPECT_EQ(ended[0].outcome, (Outcome{Outcome::Exited{-1}}));
  // Wrapped commands are counted by the application, not as a command line use.
  EXPECT_EQ(hooks_->count_of("cli_command"), 0);
}

TEST_F(ControlServing, TheLastValidReportBeforeTheEndIsTheOutcome) {
  const std::string exited0 = "{\"cmd\":\"done\",\"outcome\":{\"kind\":\"exited\",\"code\":0}}\n";
  const std::string interrupted = "{\"cmd\":\"done\",\"outcome\":{\"kind\":\"interrupted\"}}\n";
  const std::string signaled =
      "{\"cmd\":\"done\",\"outcome\":{\"kind\":\"signaled\",\"name\":\"SIGTERM\"}}";  // no LF
  struct Case {
    std::string reports;
    std::optional<Outcome> outcome;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {exited0, Outcome{Outcome::Exited{0}}},
      {exited0 + signaled, Outcome{Outcome::Signaled{"SIGTERM"}}},
      {interrupted + "{\"cmd\":\"done\"}\n" + exited0, Outcome{Outcome::Interrupted{}}},
      {"not json\n" + exited0, std::nullopt},
      {interrupted + "{\"cmd\":\"done\",\"outcome\":{\"kind\":\"exited\",\"code\":2147483648}}\n",
       Outcome{Outcome::Interrupted{}}},
  };
  std::uint32_t expected_id = 0;
  for (const auto& c : cases) {
    Fd fd = raw_connect(path_);
    LineReader reader(fd.get());
    send_bytes(fd, line("\"cmd\":\"hold\",\"name\":\"x\",\"cwd\":\"~\",\"pid\":1"));
    ASSERT_TRUE(reply_of(next_line(reader)).ok);
    ++expected_id;
    send_bytes(fd, c.reports);
    ::shutdown(fd.get(), SHUT_WR);
    EXPECT_EQ(read_to_end(fd), "") << c.reports;
    const auto ended = hooks_->ended();
    ASSERT_EQ(ended.size(), expected_id) << c.reports;
    EXPECT_EQ(ended.back().id, expected_id);
    EXPECT_EQ(ended.back().outcome, c.outcome) << c.reports;
  }
}

TEST_F(ControlServing, AReleaseAskedForBeforeTheReplyFollowsIt) {
  // Keeping awake is turned off on another thread after the command is
  // registered and before its reply is written.
  hooks_->after_add = [this] { std::thread([this] { hooks_->turn_off(); }).join(); };
  Fd fd = raw_connect(path_);
  LineReader reader(fd.get());
  send_bytes(fd, line("\"cmd\":\"hold\",\"name\":\"make\",\"cwd\":\"~\",\"pid\":9"));
  const Response reply = reply_of(next_line(reader));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(next_line(reader), "{\"event\":\"release\"}\n");
  ::shutdown(fd.get(), SHUT_WR);
  EXPECT_EQ(read_to_end(fd), "");  // one release only
  ASSERT_EQ(hooks_->ended().size(), 1u);
  EXPECT_EQ(hooks_->ended()[0].outcome, std::nullopt);
}

// ---------------------------------------------------------------------------
// The client against the server

TEST_F(ControlServing, SendReadsTheTokenAfreshForEveryRequest) {
  auto first = send(Request{Request::On{Length::forever()}});
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(first->ok);
  ASSERT_TRUE(first->status);
  EXPECT_TRUE(first->status->session);

  // Another start's token in the file: this server no longer accepts it.
  ASSERT_TRUE(paths::write_token());
  auto second = send(Request{Request::Status{}});
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*second, (Response{false, std::nullopt, "Not authorized."}));
}

TEST_F(ControlServing, AHoldLinkIsReleasedOnceAndReportsItsOutcome) {
  auto link = HoldLink::register_hold("make", "~/src", 42);
  ASSERT_TRUE(link) << link.error().text;
  const auto held = hooks_->held();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].name, "make");
  EXPECT_EQ(held[0].cwd, "~/src");
  EXPECT_EQ(held[0].pid, 42u);

  std::atomic<int> releases = 0;
  std::promise<void> released;
  link->on_release([&] {
    if (releases.fetch_add(1) == 0) released.set_value();
  });
  auto off = send(Request{Request::Off{}});
  ASSERT_TRUE(off) << off.error().text;
  ASSERT_EQ(released.get_future().wait_for(kHang), std::future_status::ready);

  std::move(*link).done(Outcome{Outcome::Exited{2}});
  ASSERT_TRUE(hooks_->wait_until([](const TestHooks::State& s) { return !s.ended.empty(); }));
  EXPECT_EQ(hooks_->ended()[0].outcome, (Outcome{Outcome::Exited{2}}));
  // A second turn-off finds nothing held.
  ASSERT_TRUE(send(Request{Request::Toggle{}}));
  EXPECT_EQ(releases.load(), 1);
}

TEST_F(ControlServing, AHoldLinkReleasedBeforeItsReplyStillHearsTheRelease) {
  hooks_->after_add = [this] { std::thread([this] { hooks_->turn_off(); }).join(); };
  auto link = HoldLink::register_hold("make", "~", 1);
  ASSERT_TRUE(link) << link.error().text;
  std::promise<void> released;
  link->on_release([&] { released.set_value(); });
  EXPECT_EQ(released.get_future().wait_for(kHang), std::future_status::ready);
}

// ---------------------------------------------------------------------------
// The client against a stand-in application that speaks raw lines

// Owns ctl.sock and serves the first connection with `serve_one` on its own
// thread; joined when dropped.
class FakeApp {
 public:
  explicit FakeApp(std::function<void(Fd)> serve_one) {
    auto dir = paths::ensure_support_dir();
    EXPECT_TRUE(dir);
    auto address = socket_address(socket_path());
    listener_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    thread_ = std::thread([this, serve_one = std::move(serve_one)] {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      guard_reads(fd);
      serve_one(Fd(fd));
    });
  }
  ~FakeApp() {
    ::shutdown(listener_.get(), SHUT_RDWR);  // wakes an accept that never got a client
    thread_.join();
    ::unlink(socket_path().c_str());
  }

 private:
  Fd listener_;
  std::thread thread_;
};

TEST_F(ControlServer, TheHoldAndDoneLinesAndAReleaseThatCameWithTheReply) {
  std::string hold_line, done_line, rest;
  std::promise<void> released;
  {
    FakeApp app([&](Fd fd) {
      LineReader reader(fd.get());
      hold_line = next_line(reader);
      // The reply and the release in one write: the client's reader takes
      // both in with one read.
      send_bytes(fd, "{\"ok\":true}\n{\"event\":\"release\"}\n");
      done_line = next_line(reader);
      rest = next_line(reader);  // the end of the stream
    });
    auto link = HoldLink::register_hold("bun run dev", "~/src/app", 4242);
    ASSERT_TRUE(link) << link.error().text;
    link->on_release([&] { released.set_value(); });
    ASSERT_EQ(released.get_future().wait_for(kHang), std::future_status::ready);
    std::move(*link).done(Outcome{Outcome::Exited{-1}});
  }
  EXPECT_EQ(hold_line, "{\"token\":\"" + token_ +
                           "\",\"cmd\":\"hold\",\"name\":\"bun run dev\",\"cwd\":\"~/src/app\","
                           "\"pid\":4242}\n");
  EXPECT_EQ(done_line, "{\"cmd\":\"done\",\"outcome\":{\"kind\":\"exited\",\"code\":-1}}\n");
  EXPECT_EQ(rest, "");
}

TEST_F(ControlServer, TheReleaseListenerWaitsBeyondTheReadTimeOut) {
  std::promise<void> released;
  std::promise<void> listening;
  {
    FakeApp app([&](Fd fd) {
      LineReader reader(fd.get());
      next_line(reader);
      send_bytes(fd, "{\"ok\":true}\n");
      listening.get_future().wait();
      std::this_thread::sleep_for(kShortReadTimeOut + 1s);
      send_bytes(fd, "{\"event\":\"release\"}\n");
      next_line(reader);
    });
    auto link = HoldLink::register_hold("sleep", "~", 1, kShortReadTimeOut);
    ASSERT_TRUE(link) << link.error().text;
    link->on_release([&] { released.set_value(); });
    listening.set_value();
    EXPECT_EQ(released.get_future().wait_for(kHang), std::future_status::ready);
    std::move(*link).done(Outcome{Outcome::Interrupted{}});
  }
}

// The wrapper stops listening when its command ends, then prints how it
// ended: a release notice already being printed must come first.
TEST_F(ControlServer, StoppingWaitsForAReleaseCallbackThatIsRunning) {
  std::mutex mutex;
  std::vector<std::string> said;
  auto say = [&](const char* what) {
    std::lock_guard lock(mutex);
    said.emplace_back(what);
  };
  std::promise<void> entered;
  std::promise<void> go;
  {
    FakeApp app([&](Fd fd) {
      LineReader reader(fd.get());
      next_line(reader);
      send_bytes(fd, "{\"ok\":true}\n{\"event\":\"release\"}\n");
      next_line(reader);
      next_line(reader);
    });
    auto link = HoldLink::register_hold("make", "~", 1);
    ASSERT_TRUE(link) << link.error().text;
    link->on_release([&, going = go.get_future().share()] {
      entered.set_value();
      going.wait();
      say("release notice");
    });
    ASSERT_EQ(entered.get_future().wait_for(kHang), std::future_status::ready);
    // Let the callback go on only a little later: a stop that did not wait
    // for it would have spoken by then.
    std::thread later([&] {
      std::this_thread::sleep_for(200ms);
      go.set_value();
    });
    link->stop_listening();
    say("stopped");
    later.join();
    std::move(*link).done(Outcome{Outcome::Exited{0}});
  }
  EXPECT_EQ(said, (std::vector<std::string>{"release notice", "stopped"}));
}

TEST_F(ControlServer, AReleaseAfterTheCommandEndedRunsNoCallback) {
  std::atomic<bool> called = false;
  std::promise<void> stopped;
  std::string rest = "not read";
  {
    FakeApp app([&](Fd fd) {
      LineReader reader(fd.get());
      next_line(reader);
      send_bytes(fd, "{\"ok\":true}\n");
      stopped.get_future().wait();
      send_bytes(fd, "{\"event\":\"release\"}\n");
      next_line(reader);         // the done line
      rest = next_line(reader);  // the end: the listener has read the release and ended
    });
    auto link = HoldLink::register_hold("make", "~", 1);
    ASSERT_TRUE(link) << link.error().text;
    link->on_release([&] { called = true; });
    link->stop_listening();
    stopped.set_value();
    std::move(*link).done(Outcome{Outcome::Exited{0}});
  }
  EXPECT_EQ(rest, "");
  EXPECT_FALSE(called);
}

TEST_F(ControlServer, ClientErrorsKeepTheirKindAndText) {
  using Step = SendError::Step;
  struct Case {
    const char* what;
    std::function<std::unique_ptr<FakeApp>()> app;  // nullptr: no application
    IoError::Kind kind;
    Step step;              // where send() failed
    std::string send_text;  // empty: not checked (the system's text)
    std::string hold_text;
  };
  // The reply is written whatever becomes of it: a client that gave up
  // reading makes the write fail.
  const auto answering = [](std::string reply) {
    return [reply] {
      return std::make_unique<FakeApp>([reply](Fd fd) {
        LineReader reader(fd.get());
        next_line(reader);
        (void)send_all(fd.get(), reply);
      });
    };
  };
  const std::string too_long = "line longer than " + std::to_string(kMaxReplyLine) + " bytes";
  const Case cases[] = {
      {"no socket file", nullptr, IoError::Kind::NotFound, Step::Connect, "", ""},
      {"closes after the request", answering(""), IoError::Kind::UnexpectedEof, Step::Exchange,
       "The app closed the connection.", "No reply."},
      {"not json", answering("<html>\n"), IoError::Kind::InvalidData, Step::Exchange,
       "expected value at line 1 column 1", "expected value at line 1 column 1"},
      {"a reply line that never ends", answering(std::string(kMaxReplyLine + 1, ' ')),
       IoError::Kind::InvalidData, Step::Exchange, too_long, too_long},
  };
  for (const auto& c : cases) {
    for (bool hold : {false, true}) {
      auto app = c.app ? c.app() : nullptr;
      IoError error;
      if (hold) {
        auto link = HoldLink::register_hold("x", "~", 1);
        ASSERT_FALSE(link) << c.what;
        error = link.error();
      } else {
        auto reply = send(Request{Request::Status{}});
        ASSERT_FALSE(reply) << c.what;
        error = reply.error();
        EXPECT_EQ(reply.error().step, c.step) << c.what;
      }
      EXPECT_EQ(error.kind, c.kind) << c.what;
      const std::string& text = hold ? c.hold_text : c.send_text;
      if (!text.empty()) {
        EXPECT_EQ(error.text, text) << c.what;
      }
    }
  }

  // A refused hold is an error with the reply's text, or none; the same
  // reply to send() is a reply for the caller to judge.
  for (const std::string& reply : {std::string("{\"ok\":false,\"error\":\"Not authorized.\"}\n"),
                                   std::string("{\"ok\":false}\n")}) {
    const std::string text = reply.size() > 14 ? "Not authorized." : "";
    {
      auto app = answering(reply)();
      auto refused = HoldLink::register_hold("x", "~", 1);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, IoError::Kind::Other);
      EXPECT_EQ(refused.error().text, text);
    }
    {
      auto app = answering(reply)();
      auto answered = send(Request{Request::Status{}});
      ASSERT_TRUE(answered) << answered.error().text;
      EXPECT_FALSE(answered->ok);
      EXPECT_EQ(answered->error.value_or(""), text);
    }
  }
}

TEST_F(ControlServer, NoApplicationFailsBeforeTheTokenIsRead) {
  // A token file that cannot be read as one: reading it would say so.
  const std::string token_file = paths::support_dir() + "/ctl.token";
  ASSERT_EQ(::unlink(token_file.c_str()), 0);
  ASSERT_EQ(::mkdir(token_file.c_str(), 0700), 0);

  auto missing = send(Request{Request::Status{}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoError::Kind::NotFound);
  EXPECT_EQ(missing.error().step, SendError::Step::Connect);

  // A socket file that nobody listens on, as a crash leaves it.
  {
    auto address = socket_address(socket_path());
    Fd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address),
              0);
  }
  auto refused = send(Request{Request::Status{}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoError::Kind::ConnectionRefused);
  EXPECT_EQ(refused.error().step, SendError::Step::Connect);
  auto hold = HoldLink::register_hold("x", "~", 1);
  ASSERT_FALSE(hold);
  EXPECT_EQ(hold.error().kind, IoError::Kind::ConnectionRefused);
}

TEST_F(ControlServing, AMissingTokenWithTheApplicationThereIsNoSignOfAbsence) {
  // The file's "no such file" must not read like the socket's.
  ASSERT_EQ(::unlink((paths::support_dir() + "/ctl.token").c_str()), 0);
  auto reply = send(Request{Request::Status{}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, IoError::Kind::NotFound);
  EXPECT_EQ(reply.error().step, SendError::Step::Token);
}

TEST_F(ControlServer, AListenerThatTakesNoConnectionsIsGivenUpOn) {
  wl::test::Watchdog watchdog(300s, "AListenerThatTakesNoConnectionsIsGivenUpOn");
  ASSERT_TRUE(paths::ensure_support_dir());
  auto address = socket_address(socket_path());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address),
            0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  // Its queue filled by clients it never accepts.
  std::vector<Fd> queued;
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
      break;
    queued.push_back(std::move(fd));
    ASSERT_LT(queued.size(), 1000u);
  }
  ASSERT_EQ(errno, EAGAIN) << errno_text(errno);

  auto reply = std::async(std::launch::async, [] { return send(Request{Request::Status{}}); });
  const bool returned = reply.wait_for(kHang) == std::future_status::ready;
  if (!returned) queued.clear(), listener.reset();  // lets the connect end
  ASSERT_TRUE(returned) << "connect waited for good";
  auto sent = reply.get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, IoError::Kind::WouldBlock);
  EXPECT_EQ(sent.error().step, SendError::Step::Connect);
  ::unlink(socket_path().c_str());
}

TEST_F(ControlServing, AHoldsNameAndFolderAreCutToFitARequestLine) {
  // Too long a line would be refused, and the command would seem to run
  // without an application. Escaped, a control character takes six bytes.
  struct Case {
    const char* what;
    std::string text;
    std::string sent;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string cut_e;
  for (int i = 0; i < 2048; ++i) cut_e += e_acute;
  const Case cases[] = {
      {"short", "bun run dev", "bun run dev"},
      {"plain bytes", std::string(70000, 'x'), std::string(kMaxHoldText, 'x')},
      {"control characters", std::string(70000, '\x01'), std::string(kMaxHoldText, '\x01')},
      {"never inside a character", "x" + cut_e + e_acute, "x" + cut_e.substr(0, 4094)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto link = HoldLink::register_hold(c.text, c.text, 1);
    ASSERT_TRUE(link) << link.error().text;
    const auto held = hooks_->held();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].name, c.sent);
    EXPECT_EQ(held[0].cwd, c.sent);
    hooks_->turn_off();
    std::move(*link).done(Outcome{Outcome::Exited{0}});
  }
}

TEST_F(ControlServer, TheReleaseListenerGivesUpOnALineThatNeverEnds) {
  std::string done_line, rest;
  bool released = false;
  {
    FakeApp app([&](Fd fd) {
      LineReader reader(fd.get());
      next_line(reader);
      send_bytes(fd, "{\"ok\":true}\n" + std::string(kMaxRequestLine + 1, 'x'));
      done_line = next_line(reader);
      rest = next_line(reader);  // the end of the stream, once the listener has let go
    });
    auto link = HoldLink::register_hold("sleep", "~", 1);
    ASSERT_TRUE(link) << link.error().text;
    link->on_release([&] { released = true; });
    std::move(*link).done(Outcome{Outcome::Exited{0}});
  }
  EXPECT_EQ(done_line, "{\"cmd\":\"done\",\"outcome\":{\"kind\":\"exited\",\"code\":0}}\n");
  EXPECT_EQ(rest, "");
  EXPECT_FALSE(released);
}

// ---------------------------------------------------------------------------
// The socket file

TEST_F(ControlServing, ASecondBindFailsAndTheFirstKeepsServing) {
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  auto second = bind();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EADDRINUSE);
  EXPECT_EQ(second.error().text, "Address already in use");

  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  auto reply = send(Request{Request::Status{}});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_TRUE(reply->ok);
}

TEST_F(ControlServer, AStaleSocketFileIsReplaced) {
  ASSERT_TRUE(paths::ensure_support_dir());
  const std::string path = socket_path();
  {
    auto address = socket_address(path);
    Fd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address),
              0);
  }
  auto listener = bind();
  ASSERT_TRUE(listener) << listener.error().text;
  ASSERT_TRUE(serve(std::move(*listener), hooks_, token_));
  auto reply = send(Request{Request::Status{}});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_TRUE(reply->ok);
}

TEST_F(ControlServer, AListenerRemovesOnlyTheFileItBound) {
  const std::string path = socket_path();
  struct stat st {};
  {
    auto listener = bind();
    ASSERT_TRUE(listener) << listener.error().text;
  }
  EXPECT_NE(::lstat(path.c_str(), &st), 0) << "a dropped listener leaves its file";

  auto old = bind();
  ASSERT_TRUE(old) << old.error().text;
  // Its file went away and a newer instance bound the same path.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  std::optional<Listener> newer;
  {
    auto bound = bind();
    ASSERT_TRUE(bound) << bound.error().text;
    newer.emplace(std::move(*bound));
  }
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  const ino_t newer_file = st.st_ino;
  { Listener gone = std::move(*old); }
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << "the old listener removed the newer socket";
  EXPECT_EQ(st.st_ino, newer_file);
  newer.reset();
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST_F(ControlServer, BindingMakesTheSupportFolderPrivate) {
  const std::string dir = paths::support_dir();
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  auto listener = bind();
  ASSERT_TRUE(listener) << listener.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(listener->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(listener->path(), dir + "/ctl.sock");
}

TEST_F(ControlServer, APathTooLongForASocketIsAnError) {
  env_.set("XDG_CONFIG_HOME", scratch_.path() + "/" + std::string(100, 'x'));
  auto listener = bind();
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().code, ENAMETOOLONG);
  auto reply = send(Request{Request::Status{}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, ENAMETOOLONG);
}

// ---------------------------------------------------------------------------
// Load

TEST_F(ControlServing, ManyClientsAndHoldsThroughATurnOff) {
  wl::test::Watchdog watchdog(300s, "ManyClientsAndHoldsThroughATurnOff");
  constexpr std::size_t kClients = 200;
  constexpr std::size_t kHolds = 50;
  constexpr std::size_t kRegistrars = 5;

  // Wrappers register from a few threads at once and keep their
  // connections open.
  std::vector<std::optional<HoldLink>> links(kHolds);
  std::vector<std::atomic<int>> releases(kHolds);
  std::mutex released_mutex;
  std::condition_variable released_one;
  std::vector<std::string> refused(kHolds);
  {
    std::vector<std::thread> registrars;
    for (std::size_t r = 0; r < kRegistrars; ++r) {
      registrars.emplace_back([&, r] {
        for (std::size_t i = r; i < kHolds; i += kRegistrars) {
          auto link = HoldLink::register_hold("job " + std::to_string(i), "~",
                                              static_cast<std::uint32_t>(i));
          if (!link) {
            refused[i] = link.error().text;
            continue;
          }
          link->on_release([&, i] {
            releases[i].fetch_add(1);
            std::lock_guard lock(released_mutex);
            released_one.notify_all();
          });
          links[i].emplace(std::move(*link));
        }
      });
    }
    for (auto& t : registrars) t.join();
  }
  for (std::size_t i = 0; i < kHolds; ++i) ASSERT_EQ(refused[i], "") << "hold " << i;

  // Every status client and the turn-off in flight at once. Raw sockets
  // with generous guards: what counts is that each one is answered, not
  // how fast this machine manages hundreds of threads.
  std::vector<Fd> clients;
  for (std::size_t i = 0; i < kClients; ++i) clients.push_back(raw_connect(path_));
  Fd off = raw_connect(path_);
  for (std::size_t i = 0; i < kClients; ++i) {
    send_bytes(clients[i], line("\"cmd\":\"status\""));
    if (i == kClients / 2) send_bytes(off, line("\"cmd\":\"off\""));
  }
  for (std::size_t i = 0; i < kClients; ++i) {
    const Response reply = reply_of(read_to_end(clients[i]));
    EXPECT_TRUE(reply.ok && reply.status) << "client " << i;
  }
  EXPECT_TRUE(reply_of(read_to_end(off)).ok);

  {
    std::unique_lock lock(released_mutex);
    released_one.wait_for(lock, kHang, [&] {
      return std::all_of(releases.begin(), releases.end(), [](auto& n) { return n.load() > 0; });
    });
  }
  for (auto& link : links) std::move(*link).done(Outcome{Outcome::Exited{0}});
  EXPECT_TRUE(
      hooks_->wait_until([](const TestHooks::State& s) { return s.ended.size() == kHolds; }));
  for (std::size_t i = 0; i < kHolds; ++i) EXPECT_EQ(releases[i].load(), 1) << "hold " << i;
  EXPECT_EQ(hooks_->count_of("cli_command"), static_cast<int>(kClients) + 1);
}

}  // namespace
}  // namespace wl::ipc
