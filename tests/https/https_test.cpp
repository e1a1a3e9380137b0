// The bounded GET against a real HTTPS server on loopback.

#include "https/https.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <optional>
#include <vector>

#include "https/https_server.h"

namespace wl::https {
namespace {

using ::testing::HasSubstr;
using wl::testing::HttpsServer;

// Every fetch here trusts only the suite's one certificate, made once in SetUpTestSuite. The
// loopback server presents that same self-signed certificate, so it passes verification.
class FetchTest : public wl::testing::WithCertificate<> {
 protected:
  // max_bytes defaults to 1 << 20, which is 1048576 bytes and far above the 3000-byte body. Only
  // tests that pass a smaller cap reach the limit.
  static Fetch fetching(const std::string& url, std::size_t max_bytes = 1 << 20) {
    Fetch f;
    f.url = url;
    f.ca_file = cert_->cert;
    f.max_bytes = max_bytes;
    return f;
  }
};

// The chunked answer writes the first 1000 bytes of this body three times. That works because all
// 3000 bytes are the same, so both /plain and /chunked deliver exactly kBody.
const std::string kBody(3000, 'x');

// Paths pick the answer.
void answer(const httplib::Request& req, httplib::Response& res) {
  // This function is installed as the server's GET handler, so only GET requests reach it.
  if (req.path == "/plain") {
    res.set_content(kBody, "application/octet-stream");
  } else if (req.path == "/chunked") {
    // A chunked answer announces no Content-Length, so the client learns the size only as the body
    // arrives.
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t, httplib::DataSink& sink) {
                                       for (int i = 0; i < 3; ++i) sink.write(kBody.data(), 1000);
                                       sink.done();
                                       return true;
                                     });
  } else if (req.path == "/moved") {
    // A relative redirect on the same origin; the fetch is expected to follow it and return kBody.
    res.set_redirect("/plain");
  } else if (req.path == "/to-plain-http") {
    // An absolute redirect to a plain http URL; the table expects it to be refused with an error
    // that mentions "http".
    res.set_redirect("http://127.0.0.1:9/plain");
  } else {
    res.status = 404;
  }
}

// A max_bytes of 3000 fits the body exactly, while 2999 is one byte short. /plain is expected to
// be refused from its announced length, and /chunked to be stopped while it is being read.
TEST_F(FetchTest, AnswersAndLimits) {
  HttpsServer server(*cert_, nullptr, answer);
  struct Case {
    const char* path;
    std::size_t max_bytes;
    std::optional<std::string> error;  // a part of it
  };
  const Case cases[] = {
      {"/plain", 3000, std::nullopt},
      {"/chunked", 3000, std::nullopt},
      {"/moved", 3000, std::nullopt},
      {"/missing", 3000, "the server answered 404 Not Found"},
      // Announced too large: refused before the body; not announced: cut off.
      {"/plain", 2999, "/plain is larger than 2999 bytes"},
      {"/chunked", 2999, "/chunked is larger than 2999 bytes"},
      // A redirect must not leave HTTPS.
      {"/to-plain-http", 3000, "http"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + std::string(" max ") + std::to_string(c.max_bytes));
    auto body = fetch(fetching(server.origin() + c.path, c.max_bytes));
    if (c.error) {
      ASSERT_FALSE(body);
      EXPECT_THAT(body.error(), HasSubstr(*c.error));
    } else {
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(*body, kBody);
    }
  }
}

// For /plain, every chunk callback is expected to carry the announced 3000. For /chunked, every
// callback carries nullopt because no size was announced. In both cases the chunk sizes must add
// up to 3000.
TEST_F(FetchTest, ChunksAddUpAndCarryTheAnnouncedSize) {
  HttpsServer server(*cert_, nullptr, answer);
  for (const auto& [path, total] :
       {std::pair<std::string, std::optional<std::uint64_t>>{"/plain", std::uint64_t{3000}},
        {"/chunked", std::nullopt}}) {
    SCOPED_TRACE(path);
    std::vector<std::uint64_t> chunks;
    std::vector<std::optional<std::uint64_t>> totals;
    Fetch f = fetching(server.origin() + path);
    f.on_chunk = [&](std::uint64_t n, std::optional<std::uint64_t> t) {
      chunks.push_back(n);
      totals.push_back(t);
    };
    ASSERT_TRUE(fetch(f));
    EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), std::uint64_t{0}), 3000u);
    for (const auto& t : totals) EXPECT_EQ(t, total);
  }
}

TEST_F(FetchTest, StalledTransferIsGivenUp) {
  // Sends part of the body, then nothing until the test lets it go.
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  HttpsServer server(*cert_, nullptr, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBody.size(), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first call sends 100 bytes and returns true, so the server
                               // calls again with offset 100. That second call blocks until the
                               // test releases it.
                               if (offset == 0) return sink.write(kBody.data(), 100);
                               std::unique_lock lock(mutex);
                               cv.wait(lock, [&] { return released; });
                               // After release, returning false ends the response, so the server
                               // thread can finish and the HttpsServer destructor's join returns.
                               return false;
                             });
  });
  Fetch f = fetching(server.origin() + "/stall");
  f.stall_time = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  auto body = fetch(f);
  const auto took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error(), HasSubstr("too slow"));
  // With a one-second stall_time, 60 seconds leaves a wide margin while still catching a fetch
  // that waits for the server.
  EXPECT_LT(took, std::chrono::seconds(60));
}

// A program started while a request is under way (the updater's restart,
// a launched browser) must not inherit its connection.
TEST_F(FetchTest, TheConnectionDoesNotOutliveAnExec) {
  HttpsServer server(*cert_, nullptr, answer);
  const std::string origin = server.origin();
  // The port is read from the digits after the last colon of the origin.
  const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  int connections = 0;
  int inherited = 0;
  Fetch f = fetching(origin + "/chunked");
  // The descriptors are inspected from inside on_chunk, while the connection is still open.
  f.on_chunk = [&](std::uint64_t, std::optional<std::uint64_t>) {
    // Our side of the connection: the socket whose peer is the server.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      // Each entry in /proc/self/fd is named by its descriptor number.
      const int fd = std::stoi(entry.path().filename());
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      // getpeername fails on descriptors that are not connected sockets, and those are skipped.
      // The server's accepted socket also lives in this process, but its peer is the client's port
      // rather than the server's, so only the client side is counted.
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
          peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
        continue;
      ++connections;
      // A descriptor without FD_CLOEXEC would survive an exec.
      if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) ++inherited;
    }
  };
  ASSERT_TRUE(fetch(f));
  EXPECT_GT(connections, 0);
  EXPECT_EQ(inherited, 0);
}

}  // namespace
}  // namespace wl::https
