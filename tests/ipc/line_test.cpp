/*
 * Exercises LineReader, read_line and write_line over real socket pairs and pipes. A reader keeps
 * bytes past one line for its next call, and returns an empty optional when the stream ends before
 * any byte. Broken or over-long lines, read timeouts and closed peers come back as IoError values
 * with a kind and a text. Tests reset the writing end whenever the reader must see end of stream.
 */
#include "ipc/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/fd.h"
#include "ipc/hold_messages.h"
#include "ipc/messages.h"

namespace wl::ipc {
namespace {

// Two owned descriptors, each closed when its Fd is reset or destroyed.
struct Pair {
  Fd a, b;
};

Pair socket_pair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE() << "socketpair";
  return {Fd(fds[0]), Fd(fds[1])};
}

Pair pipe_pair() {  // a: read end, b: write end
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
  return {Fd(fds[0]), Fd(fds[1])};
}

// An ASSERT inside a void helper returns only from the helper, not from the calling test.
void send_raw(const Fd& fd, std::string_view bytes) {
  ASSERT_TRUE(send_all(fd.get(), bytes));
}

TEST(Lines, BytesBeyondALineStayForTheNextRead) {
  auto [app, client] = socket_pair();
  // The first line ends in a line feed, the second in a carriage return and line feed, and the
  // third has no terminator at all.
  send_raw(client,
           "{\"ok\":true}\n{\"event\":\"release\"}\r\n{\"cmd\":\"done\",\"outcome\":"
           "{\"kind\":\"interrupted\"}}");
  client.reset();

  LineReader reader(app.get());
  auto first = read_line<Response>(reader);
  ASSERT_TRUE(first) << first.error().text;
  // The result wraps an optional, so this checks that a message was read rather than end of
  // stream.
  ASSERT_TRUE(*first);
  EXPECT_TRUE((*first)->ok);
  auto second = read_line<HoldEvent>(reader);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*second, HoldEvent::Release);
  // The last line ends with the stream, not with a line feed.
  auto third = read_line<HoldReport>(reader);
  ASSERT_TRUE(third) << third.error().text;
  EXPECT_EQ(*third, HoldReport{Outcome{Outcome::Interrupted{}}});
  // Once the last message is read, end of stream is a success holding nullopt, not an error.
  auto end = read_line<HoldReport>(reader);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, std::nullopt);
}

TEST(Lines, AStreamThatEndsAtOnceHoldsNoMessage) {
  auto [app, client] = socket_pair();
  client.reset();
  LineReader reader(app.get());
  auto r = read_line<Envelope>(reader);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
}

TEST(Lines, BrokenLinesAreIoErrors) {
  struct Case {
    std::string bytes;
    IoError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"{\"token\":\"\xc3\x28\"}\n", IoError::Kind::InvalidData,
       "stream did not contain valid UTF-8"},
      {"{\"token\":\"t\"", IoError::Kind::UnexpectedEof,
       "EOF while parsing an object at line 1 column 12"},
      {"\n", IoError::Kind::UnexpectedEof, "EOF while parsing a value at line 2 column 0"},
      {"{\"cmd\":\"off\"}\n", IoError::Kind::InvalidData,
       "missing field `token` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto [app, client] = socket_pair();
    send_raw(client, c.bytes);
    client.reset();
    LineReader reader(app.get());
    auto r = read_line<Envelope>(reader);
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error().kind, c.kind) << c.bytes;
    EXPECT_EQ(r.error().text, c.text) << c.bytes;
  }
}

TEST(Lines, AReadTimeOutIsTheSystemsError) {
  auto [app, client] = socket_pair();
  // A 50 ms receive timeout makes the blocked read give up quickly.
  timeval tv{0, 50'000};
  ASSERT_EQ(setsockopt(app.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
  send_raw(client, "{\"token\":");  // half a line, then silence
  LineReader reader(app.get());
  auto r = read_line<Envelope>(reader);
  ASSERT_FALSE(r);
  // The timeout surfaces as WouldBlock, carrying the system's own text for EAGAIN.
  EXPECT_EQ(r.error().kind, IoError::Kind::WouldBlock);
  EXPECT_EQ(r.error().text, errno_text(EAGAIN));
}

TEST(Lines, AnOptionalCapRefusesLongerLines) {
  // The line is 10 + 48 + 14 bytes of JSON plus its line feed, which totals 73.
  const std::string ok_line = "{\"token\":\"" + std::string(48, 'x') + "\",\"cmd\":\"off\"}\n";
  ASSERT_EQ(ok_line.size(), 73u);
  auto [app, client] = socket_pair();
  send_raw(client, ok_line + "{\"token\":\"" + std::string(100, 'x') + "\",\"cmd\":\"off\"}\n");
  LineReader reader(app.get());
  // The cap counts the line feed, since the 73-byte first line passes. The second line is 10 + 100
  // + 14 + 1 = 125 bytes and is refused.
  reader.set_max_line(73);
  auto first = read_line<Envelope>(reader);
  ASSERT_TRUE(first) << first.error().text;
  auto second = read_line<Envelope>(reader);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, IoError::Kind::InvalidData);
  EXPECT_EQ(second.error().text, "line longer than 73 bytes");
  EXPECT_EQ(second.error().text, LineReader::too_long(73).text);
}

TEST(Lines, LongMessagesCrossTheBufferAndPartialWrites) {
  // A reply with many held commands: far beyond the read buffer and the
  // socket's own buffer, so the writer must go on after partial writes.
  Response reply{true, controller::Status{}, std::nullopt};
  // 20000 commands make a reply far larger than any one read or write.
  for (std::uint32_t i = 0; i < 20000; ++i) {
    reply.status->commands.push_back({i, "command " + std::to_string(i), "~/x", i, i, i});
  }
  auto [app, client] = socket_pair();
  int small = 4096;
  // Shrinking the send buffer forces the writer's sends to come back partial.
  setsockopt(app.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Result<void, IoError> written = fail(IoError::other("not run"));
  // The writer needs its own thread, because the reader must drain the socket while the writer
  // still has bytes to send. On a single thread the write would block on the full buffer.
  std::thread writer([&, fd = app.get()] {
    written = write_line(fd, reply);
    // The release is written only if the reply succeeded; otherwise the first error is kept.
    written = written ? write_line(fd, HoldEvent::Release) : written;
  });
  LineReader reader(client.get());
  auto first = read_line<Response>(reader);
  auto second = read_line<HoldEvent>(reader);
  writer.join();
  ASSERT_TRUE(written) << written.error().text;
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(*first);
  EXPECT_EQ(**first, reply);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*second, HoldEvent::Release);
}

TEST(Lines, WritingToAPeerThatIsGoneFailsWithoutASignal) {
  auto [app, client] = socket_pair();
  client.reset();
  // Writing to the closed peer fails with EPIPE. The test goes on running, which shows no SIGPIPE
  // ended the process.
  auto r = write_line(app.get(), HoldEvent::Release);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EPIPE);
}

TEST(Lines, PipesWorkToo) {
  auto [in, out] = pipe_pair();
  // The line feed inside the value must be escaped, so the whole message stays on one line.
  Envelope e{"tok", Request{Request::Set{"hotkey", "Ctrl+Alt+\n"}}};
  ASSERT_TRUE(write_line(out.get(), e));
  out.reset();
  std::string raw;
  LineReader bytes(in.get());
  // read_line_bytes gives the raw line with its line feed, before any parsing.
  ASSERT_TRUE(bytes.read_line_bytes(raw));
  EXPECT_EQ(raw, R"({"token":"tok","cmd":"set","key":"hotkey","value":"Ctrl+Alt+\n"})"
                 "\n");
  EXPECT_EQ(parse_line<Envelope>(raw).value(), e);
}

}  // namespace
}  // namespace wl::ipc
