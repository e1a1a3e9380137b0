// The sign-up's body and its outcomes against a real HTTPS server on
// loopback.

#include "lib/signup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "https/https_server.h"

namespace wl::lib {
namespace {

using wl::testing::HttpsServer;

// Each case pairs a form with the exact encoded body: keys in the fixed order app, name, email,
// consent_text, app_version, and only name and email stripped of leading and trailing white space.
TEST(SignUp, BodyKeepsItsKeyOrderAndTrimsOnlyNameAndEmail) {
  struct Case {
    SignUpForm form;
    const char* json;
  };
  const Case cases[] = {
      {{"Ada", "ada@example.com", "I agree."},
       R"({"app":"wakelantern","name":"Ada","email":"ada@example.com","consent_text":"I agree.",)"
       R"("app_version":"0.3.0"})"},
      // Blanks, tabs, line feeds, no-break space and ideographic space go;
      // the zero-width space is no white space and stays.
      {{" \t Ada Lovelace\n", "\u00a0ada@example.com\u3000", "  Keep me posted.\n\nYes.  "},
       R"({"app":"wakelantern","name":"Ada Lovelace","email":"ada@example.com",)"
       R"("consent_text":"  Keep me posted.\n\nYes.  ","app_version":"0.3.0"})"},
      {{"\u200bAda\u200b", "\u2003a\"b@c\u2003", ""},
       "{\"app\":\"wakelantern\",\"name\":\"\u200bAda\u200b\",\"email\":\"a\\\"b@c\","
       "\"consent_text\":\"\",\"app_version\":\"0.3.0\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Compared as the encoded string, so any key reordering or escaping change fails.
    EXPECT_EQ(json::encode(signup_body(c.form)), c.json);
  }
}

class SignUpService : public wl::testing::WithCertificate<> {
 protected:
  // Posts the way the application does, to `origin`, trusting the test CA.
  static std::function<Result<void>(std::string_view)> poster(const std::string& origin) {
    // The origin is captured by value, so the poster stays usable after this call returns; each
    // post goes to /v1/signup with the test certificate.
    return [origin](std::string_view body) {
      return insights::post_to({origin, cert_->cert, std::chrono::seconds(30)}, "/v1/signup", body);
    };
  }
};

// A loopback port that was free a moment ago: nothing answers there.
std::string closed_origin() {
  // Binding loopback port 0 lets the kernel pick a free port, which getsockname reads back;
  // closing the socket leaves that port with no listener, so a connection there is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Name and email carry blanks, so the body below shows them trimmed.
const SignUpForm kForm{" Ada ", "ada@example.com ", "I agree."};

TEST_F(SignUpService, AnAcceptedSignUpIsRecordedAsDone) {
  HttpsServer server(*cert_);
  int marked = 0;
  controller::Status done;
  done.settings.signup = controller::Signup::Done;
  // The third argument records the sign-up locally; its status becomes the result when the service
  // accepts.
  auto r = sign_up(kForm, poster(server.origin()), [&]() -> Result<controller::Status> {
    ++marked;
    return done;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->settings.signup, controller::Signup::Done);
  // The record runs exactly once, after the server answered.
  EXPECT_EQ(marked, 1);
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/signup");
  EXPECT_EQ(got[0].content_type, "application/json");
  // Each request carries the JSON content type and the application's user agent with its version.
  EXPECT_EQ(got[0].user_agent, "Wakelantern/0.3.0");
  EXPECT_EQ(got[0].body, R"({"app":"wakelantern","name":"Ada","email":"ada@example.com",)"
                         R"("consent_text":"I agree.","app_version":"0.3.0"})");
}

TEST_F(SignUpService, EveryOtherOutcomeFailsWithOneSentenceAndRecordsNothing) {
  HttpsServer refusing(*cert_,
                       [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  // A 500 answer and a refused connection are both failures of the post.
  for (const std::string& origin : {refusing.origin(), closed_origin()}) {
    SCOPED_TRACE(origin);
    int marked = 0;
    auto r = sign_up(kForm, poster(origin), [&]() -> Result<controller::Status> {
      ++marked;
      return controller::Status{};
    });
    ASSERT_FALSE(r);
    // Both give the same generic sentence, and the record callback is never reached.
    EXPECT_EQ(r.error(), "Could not sign up. Check your connection and try again.");
    EXPECT_EQ(marked, 0);
  }
}

TEST_F(SignUpService, AFailedRecordIsReturnedAfterTheServiceAccepted) {
  HttpsServer server(*cert_);
  // Here the post succeeds, so the record's own error is returned as is, not the generic sign-up
  // sentence.
  auto r = sign_up(kForm, poster(server.origin()), []() -> Result<controller::Status> {
    return fail("Could not save settings: Read-only file system");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not save settings: Read-only file system");
  // The post was still made once before the record failed.
  EXPECT_EQ(server.received().size(), 1u);
}

}  // namespace
}  // namespace wl::lib
