// The service request against a real HTTPS server on loopback.

#include "insights/insights.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>

#include "common/fd.h"
#include "https/https_server.h"

namespace wl::insights {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using wl::testing::Certificate;
using wl::testing::HttpsServer;

class InsightsTest : public wl::testing::WithCertificate<> {
 protected:
  static void SetUpTestSuite() {
    WithCertificate::SetUpTestSuite();
    stranger_ = std::make_unique<Certificate>(Certificate::make(*suite_dir_, "stranger"));
  }
  static void TearDownTestSuite() {
    stranger_.reset();
    WithCertificate::TearDownTestSuite();
  }

  static Endpoint trusting(const std::string& origin, const Certificate& ca) {
    return Endpoint{origin, ca.cert, std::chrono::seconds(30)};
  }

  static inline std::unique_ptr<Certificate> stranger_;
};

TEST_F(InsightsTest, SuccessIsAnyTwoHundredAndOtherStatusesAreNamed) {
  // The path picks the answer: /status/404 answers 404.
  HttpsServer server(*cert_, [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.path.substr(req.path.rfind('/') + 1));
    if (res.status == 200) res.set_content("{\"ignored\":true}", "application/json");
    if (res.status == 301) res.set_header("Location", "/elsewhere");
  });
  struct Case {
    int status;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {204, std::nullopt},
      {200, std::nullopt},
      {299, std::nullopt},
      {301, "the server answered 301 Moved Permanently"},
      {404, "the server answered 404 Not Found"},
      {500, "the server answered 500 Internal Server Error"},
      {599, "the server answered 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto r =
        post_to(trusting(server.origin(), *cert_), "/status/" + std::to_string(c.status), "{}");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST_F(InsightsTest, ServerSeesTheAgentTheTypeAndTheExactBody) {
  HttpsServer server(*cert_);
  const std::string body =
      R"({"app":"wakelantern","name":"Ada","email":"ada@example.org","consent_text":"Yes, please.\n\u00e9","app_version":"0.3.0"})";
  ASSERT_TRUE(post_to(trusting(server.origin(), *cert_), "/v1/signup", body));
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/signup");
  EXPECT_EQ(got[0].user_agent, "Wakelantern/0.3.0");
  EXPECT_EQ(got[0].content_type, "application/json");
  EXPECT_EQ(got[0].body, body);
}

TEST_F(InsightsTest, CertificateMustBeTrusted) {
  HttpsServer server(*cert_);
  // The system store and an unrelated certificate both refuse the server.
  for (const std::string& ca : {std::string(), stranger_->cert}) {
    SCOPED_TRACE(ca.empty() ? "system store" : "another certificate");
    auto r = post_to(Endpoint{server.origin(), ca, std::chrono::seconds(30)}, "/v1/usage", "{}");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("certificate"));
  }
  EXPECT_TRUE(server.received().empty());
}

// A listening socket that never accepts: the kernel completes the
// connection, and then nothing ever answers.
struct SilentServer {
  Fd socket;
  int port = 0;
  SilentServer() : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    if (::bind(socket.get(), sa, len) != 0 || ::listen(socket.get(), 8) != 0 ||
        ::getsockname(socket.get(), sa, &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port = ntohs(addr.sin_port);
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }
};

TEST_F(InsightsTest, SilentServerFailsAtTheTimeLimit) {
  SilentServer silent;
  const auto start = std::chrono::steady_clock::now();
  auto r = post_to(Endpoint{silent.origin(), cert_->cert, std::chrono::milliseconds(300)},
                   "/v1/usage", "{}");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  // The client names the step its deadline ran out in: waiting in general
  // ("Operation timed out after ...") or, when the expiry is noticed inside
  // the TLS handshake, "SSL connection timeout". Which one depends only on
  // when this process is scheduled.
  EXPECT_THAT(r.error(), AnyOf(HasSubstr("timed out"), HasSubstr("timeout")));
  EXPECT_GE(took, std::chrono::milliseconds(250));  // curl starts its clock first
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(InsightsTest, ClosedPortGivesTheClientsText) {
  int port;
  {
    SilentServer closed;  // bound, then closed again: nobody listens there
    port = closed.port;
  }
  auto r = post_to(
      Endpoint{"https://127.0.0.1:" + std::to_string(port), cert_->cert, std::chrono::seconds(30)},
      "/v1/usage", "{}");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("127.0.0.1"));
}

}  // namespace
}  // namespace wl::insights
