// The page's command table over the recording desktop: what each command
// answers, what it hands to the desktop, and what bad arguments get.

#include "lib/commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/file.h"
#include "controller/status.h"
#include "lib/fixture.h"
#include "lib/page_calls.h"
#include "ui/thread.h"

namespace wl::lib {
namespace {

// The test fixture supplies app() and the recording desktop_, whose lists show what each command
// handed over.
class CommandsTest : public test::AppTest {
 protected:
  // Makes the test thread the UI thread, so answers posted there can be awaited in the test.
  CommandsTest() { ui::init_ui_thread(); }

  // Runs the command as the page calls it; the envelope it was answered
  // with, or none when nothing has answered (yet).
  std::optional<std::string> call(std::string_view name, std::string_view args_json = "{}") {
    // run is false for a name that is not in the table, which the expectation turns into a
    // failure.
    EXPECT_TRUE(page_.run(app(), name, args_json)) << name;
    return last();
  }
  std::optional<std::string> last() { return page_.last(); }
  std::string await_answer() { return page_.await_answer(); }

  // Build the answer envelopes in the format the page receives, so expectations can compare whole
  // texts.
  static std::string ok(const std::string& json) { return test::PageCalls::ok(json); }
  static std::string err(const std::string& text) { return test::PageCalls::err(text); }

  test::PageCalls page_;
};

// Names are matched exactly, so changed case, a trailing space, an empty name and other forms are
// all refused.
TEST_F(CommandsTest, OnlyTheTableNamesAreCommands) {
  for (const char* name : {"toggle", "status", "Get_status", "get_status ", "", "plugin:x|y"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(page_.run(app(), name));
  }
  // The replies above were never used: each tells the page it got none.
  EXPECT_EQ(last(), err("The call ended without an answer."));
}

TEST_F(CommandsTest, StatusAndBuildInformation) {
  EXPECT_EQ(call("get_status"), ok(controller::status_to_json(app().status())));
  // Extra arguments are ignored rather than refused.
  EXPECT_EQ(call("app_info", R"({"ignored":1})"),
            ok(R"({"platform":"linux","version":"0.3.0","edition":"direct"})"));
  // Neither query pushes a status to the desktop.
  EXPECT_TRUE(desktop_.pushes().empty());
}

// The status pushed to the desktop is the same status the answer carries: a session of 900
// seconds.
TEST_F(CommandsTest, ARequestIsDispatchedAndItsStatusPushedBeforeTheAnswer) {
  auto answer = call("command", R"({"request":{"cmd":"on","length":{"seconds":900}}})");
  auto pushes = desktop_.pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_TRUE(pushes[0].status.session);
  EXPECT_EQ(pushes[0].status.total_seconds, 900u);
  EXPECT_EQ(answer, ok(controller::status_to_json(pushes[0].status)));

  // A failing request answers its sentence and pushes nothing.
  EXPECT_EQ(call("command", R"({"request":{"cmd":"extend","seconds":0}})"),
            err("Extend by more than zero."));
  // Still the single push from the first request.
  EXPECT_EQ(desktop_.pushes().size(), 1u);
}

// The session started first lets the answer show that quitting turned it off, with exit code 0.
TEST_F(CommandsTest, QuitTurnsOffAndAnswersTheLastStatus) {
  ASSERT_TRUE(call("command", R"({"request":{"cmd":"on","length":"forever"}})"));
  auto answer = call("command", R"({"request":{"cmd":"quit"}})");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("active":false)"), std::string::npos) << *answer;
  EXPECT_EQ(desktop_.quit_code(), 0);
  EXPECT_FALSE(app().status().active);
}

// Each argument error names the command and carries the decoder's message. The empty desktop lists
// at the end show that no case reached the desktop.
TEST_F(CommandsTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"command", "{}", "Command command got bad arguments: missing field `request`"},
      {"command", R"({"request":"on"})",
       "Command command got bad arguments: invalid type: string \"on\", expected internally "
       "tagged enum Request"},
      {"command", R"({"request":{"cmd":"toggle!"}})",
       "Command command got bad arguments: unknown variant `toggle!`, expected one of `status`, "
       "`on`, `off`, `toggle`, `extend`, `set`, `quit`, `hold`"},
      {"command", R"({"request":{"cmd":"extend","seconds":-5}})",
       "Command command got bad arguments: invalid value: integer `-5`, expected u32"},
      {"resize_popover", "{}", "Command resize_popover got bad arguments: missing field `height`"},
      {"resize_popover", R"({"height":"tall"})",
       "Command resize_popover got bad arguments: invalid type: string \"tall\", expected f64"},
      {"dismiss_update", R"({"version":3})",
       "Command dismiss_update got bad arguments: invalid type: integer `3`, expected a string"},
      {"sign_up", R"({"name":"Ada","email":"ada@example.com"})",
       "Command sign_up got bad arguments: missing field `consentText`"},
      {"sign_up", R"({"name":null,"email":"a@b.c","consentText":"yes"})",
       "Command sign_up got bad arguments: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(call(c.name, c.args), err(c.error));
  }
  EXPECT_TRUE(desktop_.pushes().empty());
  EXPECT_TRUE(desktop_.heights().empty());
  EXPECT_TRUE(desktop_.dismissed().empty());
  EXPECT_TRUE(desktop_.signups().empty());
}

TEST_F(CommandsTest, WindowUpdaterAndOpenerCommands) {
  EXPECT_EQ(call("hide_popover"), ok("null"));
  EXPECT_EQ(desktop_.hides(), 1);

  // Heights are passed through as doubles, so a fractional height is kept.
  EXPECT_EQ(call("resize_popover", R"({"height":1000})"), ok("null"));
  EXPECT_EQ(call("resize_popover", R"({"height":212.5})"), ok("null"));
  EXPECT_EQ(desktop_.heights(), (std::vector<double>{1000, 212.5}));
  // Once the desktop refuses, its text becomes the error answer unchanged.
  desktop_.refuse_resize("Wakelantern window is unavailable.");
  EXPECT_EQ(call("resize_popover", R"({"height":300})"), err("Wakelantern window is unavailable."));

  EXPECT_EQ(call("install_update"), ok("null"));
  EXPECT_EQ(desktop_.installs(), 1);
  EXPECT_EQ(call("dismiss_update", R"({"version":"0.4.0"})"), ok("null"));
  EXPECT_EQ(desktop_.dismissed(), std::vector<std::string>{"0.4.0"});

  EXPECT_EQ(call("open_whats_new"), ok("null"));
  desktop_.refuse_open("no handler for https");
  EXPECT_EQ(call("open_whats_new"),
            err("Could not open https://marrowby.app/wakelantern: no handler for https"));
  // The address was opened twice, including the attempt the desktop refused.
  EXPECT_EQ(desktop_.opened(), std::vector<std::string>(2, "https://marrowby.app/wakelantern"));
}

// sign_up answers nothing before the call returns; await_answer waits for the envelope posted
// afterwards. The recorded request shows the name with its surrounding spaces trimmed and the
// build's version added, and the settings file is saved with the sign-up done.
TEST_F(CommandsTest, SignUpAnswersLaterFromAThreadOfItsOwn) {
  // Answered on the UI thread, after the request: not before the call returns.
  EXPECT_EQ(call("sign_up", R"({"name":" Ada ","email":"ada@example.com","consentText":"Yes."})"),
            std::nullopt);
  std::string answer = await_answer();
  EXPECT_NE(answer.find(R"("signup":"done")"), std::string::npos) << answer;
  EXPECT_EQ(desktop_.signups(),
            std::vector<std::string>{R"({"app":"wakelantern","name":"Ada","email":)"
                                     R"("ada@example.com","consent_text":"Yes.",)"
                                     R"("app_version":"0.3.0"})"});
  auto saved = fs::read_plain_file(support_file("settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find(R"("signup": "done")"), std::string::npos) << *saved;

  // A refused request gives one fixed message whatever the desktop said.
  desktop_.refuse_signup("the server answered 503 Service Unavailable");
  // The first sign-up set the state to done, so it is set back to ask before retrying.
  ASSERT_TRUE(app().apply([](controller::Controller& ctl) { return ctl.set("signup", "ask"); }));
  EXPECT_EQ(call("sign_up", R"({"name":"Ada","email":"ada@example.com","consentText":"Yes."})"),
            std::nullopt);
  EXPECT_EQ(await_answer(), err("Could not sign up. Check your connection and try again."));
  // A failed sign-up leaves the state at ask.
  EXPECT_EQ(app().status().settings.signup, controller::Signup::Ask);
}

}  // namespace
}  // namespace wl::lib
