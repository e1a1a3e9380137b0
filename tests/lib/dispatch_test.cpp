/*
 * Drives dispatch and the command, toggle and quit entry points through the AppTest fixture. The
 * fixture wires an App to a recording desktop, a clock the test moves and shared usage counters.
 * Each test sends requests and checks several outputs together: the returned status or error, what
 * the desktop recorded (pushes, notifications, confirmations, quit code), and what reached disk as
 * settings.json, usage.json, the autostart entry or the control socket. Table-driven tests build a
 * fresh App, desktop and FacilityScope for each case so no state crosses cases. Single-scenario
 * tests share the fixture's lazily built app().
 */
#include "lib/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ipc/server.h"
#include "ipc/test_hooks.h"
#include "lib/fixture.h"
#include "paths/paths.h"

namespace wl::lib::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using R = ipc::Request;

// The three On builders differ only in the Length they carry (explicit seconds, forever, or the
// stored default), and several tests compare exactly those three forms.
R on(std::uint32_t seconds) {
  return R{R::On{ipc::Length::of_seconds(seconds)}};
}
R on_forever() {
  return R{R::On{ipc::Length::forever()}};
}
R on_default() {
  return R{R::On{ipc::Length::stored_default()}};
}
// Key and value are moved into the Set request, so callers may pass temporaries.
R set(std::string key, std::string value) {
  return R{R::Set{std::move(key), std::move(value)}};
}

// Copies the whole stream buffer into a string; a file that cannot be opened yields an empty
// string, so callers that care check existence first.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DispatchTest : public AppTest {
 protected:
  // Returning nullopt when settings.json does not exist lets tests tell "stored nothing" apart
  // from "stored defaults"; a file that exists but fails to parse fails the test here and also
  // returns nullopt.
  std::optional<controller::Settings> saved_settings() {
    if (!std::filesystem::exists(support_file("settings.json"))) return std::nullopt;
    auto read = controller::read_settings(read_file(support_file("settings.json")));
    EXPECT_TRUE(read) << read.error();
    return read ? std::optional(*read) : std::nullopt;
  }
};

TEST_F(DispatchTest, EachRequestKindDoesItsOneThingAndPushesWhatItAnswers) {
  // One row per request kind: `before` puts the App in the needed state, then `check` inspects
  // only the field that request is meant to change.
  struct Case {
    const char* name;
    std::function<void(App&)> before;
    R request;
    std::function<void(const controller::Status&)> check;
  };
  // `running` starts a 600-second session, so off, toggle, extend and quit are tested against an
  // active timer.
  auto nothing = [](App&) {};
  auto running = [](App& a) { ASSERT_TRUE(dispatch(a, on(600))); };
  // The expected totals follow from the setup. With empty settings the stored default is expected
  // to be 3600 seconds. Extending the running 600-second session by 900 gives 600 + 900 = 1500,
  // while extending an idle App starts exactly 900.
  const Case cases[] = {
      {"status changes nothing", nothing, R{R::Status{}},
       [](const controller::Status& s) { EXPECT_FALSE(s.active); }},
      {"on with the stored default", nothing, on_default(),
       [](const controller::Status& s) { EXPECT_EQ(s.total_seconds, 3600u); }},
      {"on forever", nothing, on_forever(),
       [](const controller::Status& s) { EXPECT_TRUE(s.forever); }},
      {"on for seconds", nothing, on(900),
       [](const controller::Status& s) { EXPECT_EQ(s.remaining_seconds, 900u); }},
      {"off", running, R{R::Off{}}, [](const controller::Status& s) { EXPECT_FALSE(s.active); }},
      {"toggle while on", running, R{R::Toggle{}},
       [](const controller::Status& s) { EXPECT_FALSE(s.active); }},
      {"toggle while off starts the default", nothing, R{R::Toggle{}},
       [](const controller::Status& s) { EXPECT_EQ(s.total_seconds, 3600u); }},
      {"extend while on", running, R{R::Extend{900}},
       [](const controller::Status& s) { EXPECT_EQ(s.total_seconds, 1500u); }},
      {"extend while off starts", nothing, R{R::Extend{900}},
       [](const controller::Status& s) { EXPECT_EQ(s.total_seconds, 900u); }},
      {"set a plain key", nothing, set("notify", "off"),
       [](const controller::Status& s) { EXPECT_FALSE(s.settings.notify_on_end); }},
      {"quit changes nothing here", running, R{R::Quit{}},
       [](const controller::Status& s) { EXPECT_TRUE(s.active); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own facility, desktop and App so a session started by one row cannot
    // satisfy the next row's check.
    controller::test::FacilityScope facility;
    RecordingDesktop desktop;
    App a(controller::Controller({}, clock_.reader()), desktop, counters_);
    c.before(a);
    // Counting after `before` isolates the single push the request itself must make; `running` has
    // already pushed once.
    const auto pushed_before = desktop.pushes().size();
    auto answer = dispatch(a, c.request);
    ASSERT_TRUE(answer) << answer.error();
    c.check(*answer);
    // The answer is exactly what the tray and the page were given.
    auto pushes = desktop.pushes();
    // Every successful request, including Status and Quit, must push exactly once, and that push
    // must equal the returned answer.
    ASSERT_EQ(pushes.size(), pushed_before + 1);
    EXPECT_EQ(pushes.back().status, *answer);
  }
}

TEST_F(DispatchTest, AStartCountsItsLengthBucket) {
  // Each bucket edge is tested on both sides (900/901, 3600/3601, 14400/14401), with 1 and the
  // largest uint32 at the ends; nullopt stands for a forever start.
  const std::pair<std::optional<std::uint32_t>, const char*> cases[] = {
      {1, "length_15m_or_less"},        {900, "length_15m_or_less"},
      {901, "length_1h_or_less"},       {3600, "length_1h_or_less"},
      {3601, "length_4h_or_less"},      {14400, "length_4h_or_less"},
      {14401, "length_over_4h"},        {4294967295u, "length_over_4h"},
      {std::nullopt, "length_forever"},
  };
  for (const auto& [seconds, counter] : cases) {
    SCOPED_TRACE(counter);
    // Every row reuses the fixture's single App, so counters are cleared first; each start must
    // then count exactly turned_on plus one bucket.
    counters_.lock()->counts.clear();
    ASSERT_TRUE(dispatch(app(), seconds ? on(*seconds) : on_forever()));
    EXPECT_THAT(counts(), UnorderedElementsAre(Pair("turned_on", 1), Pair(counter, 1)));
  }
}

TEST_F(DispatchTest, AnExplicitLengthIsSavedAsTheDefaultOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> stored;
    R request;
    bool saves;
    std::optional<std::uint32_t> default_after;
  };
  // Only an explicit On whose length differs from the stored one saves, and forever (nullopt)
  // counts as a value of its own; on_default and Extend never save.
  const Case cases[] = {
      {"new length", 3600, on(5400), true, 5400},
      {"same length", 3600, on(3600), false, 3600},
      {"forever over a length", 3600, on_forever(), true, std::nullopt},
      {"forever over forever", std::nullopt, on_forever(), false, std::nullopt},
      {"a length over forever", std::nullopt, on(900), true, 900},
      {"the stored default", 3600, on_default(), false, 3600},
      {"an extension", 3600, R{R::Extend{5400}}, false, 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing settings.json first makes saved_settings reflect only what this row wrote.
    std::filesystem::remove(support_file("settings.json"));
    controller::test::FacilityScope facility;
    RecordingDesktop desktop;
    controller::Settings settings;
    settings.default_seconds = c.stored;
    App a(controller::Controller(settings, clock_.reader()), desktop, counters_);
    auto answer = dispatch(a, c.request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->settings.default_seconds, c.default_after);
    auto saved = saved_settings();
    // A false `saves` expects no file at all, not an unchanged one.
    EXPECT_EQ(saved.has_value(), c.saves);
    if (saved) {
      EXPECT_EQ(saved->default_seconds, c.default_after);
    }
  }
}

// The first toggle starts the 3600-second default, which falls in length_1h_or_less; the second
// toggle turns off and must leave the counts as they were.
TEST_F(DispatchTest, ToggleCountsOnlyWhenItStarts) {
  ASSERT_TRUE(dispatch(app(), R{R::Toggle{}}));
  EXPECT_THAT(counts(), UnorderedElementsAre(Pair("turned_on", 1), Pair("length_1h_or_less", 1)));
  ASSERT_TRUE(dispatch(app(), R{R::Toggle{}}));
  EXPECT_THAT(counts(), UnorderedElementsAre(Pair("turned_on", 1), Pair("length_1h_or_less", 1)));
  // Turning off releases the held commands as well.
  int released = 0;
  // The callback given to add_command runs when the command is released, so counting its calls
  // shows the toggle-off released it.
  add_command(app(), "make", "~", 42, [&] { ++released; });
  ASSERT_TRUE(dispatch(app(), R{R::Toggle{}}));
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(app().status().active);
}

TEST_F(DispatchTest, NothingIsCountedWhileUsageSharingIsOff) {
  // app(quiet) must be the first app() call here, because the fixture builds the App once and
  // later calls ignore their settings.
  controller::Settings quiet;
  quiet.share_usage = false;
  ASSERT_TRUE(dispatch(app(quiet), on(60)));
  ASSERT_TRUE(dispatch(app(), R{R::Extend{60}}));
  add_command(app(), "make", "~", 42, [] {});
  EXPECT_THAT(counts(), IsEmpty());
}

TEST_F(DispatchTest, AHotkeyIsRegisteredOnTheUiThreadBeforeItIsStored) {
  ASSERT_TRUE(dispatch(app(), R{R::On{ipc::Length::of_seconds(60)}}));
  // The desktop receives the text as typed, while the stored setting is trimmed. RecordingDesktop
  // refuses registration off the UI thread, so success also shows dispatch went through run_on_ui.
  auto answer = dispatch(app(), set("hotkey", "  Ctrl+Shift+K "));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(desktop_.hotkey(), "  Ctrl+Shift+K ");
  EXPECT_EQ(answer->settings.hotkey, "Ctrl+Shift+K");
  EXPECT_EQ(saved_settings()->hotkey, "Ctrl+Shift+K");
  EXPECT_EQ(desktop_.pushes().back().status, *answer);
}

TEST_F(DispatchTest, ARefusedHotkeyStoresNothingAndPushesNothing) {
  // The refusal text must come back verbatim as the error, and the hotkey stays at the value the
  // test expects by default.
  desktop_.refuse_hotkey("Could not register shortcut Ctrl+Alt+K: taken");
  const auto pushes = desktop_.pushes().size();
  auto answer = dispatch(app(), set("hotkey", "Ctrl+Alt+K"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not register shortcut Ctrl+Alt+K: taken");
  EXPECT_EQ(app().status().settings.hotkey, "Ctrl+Alt+C");
  EXPECT_FALSE(saved_settings());
  EXPECT_EQ(desktop_.pushes().size(), pushes);
}

TEST_F(DispatchTest, LoginSwitchesTheAutostartEntryAndStoresNothing) {
  // HOME points into the scratch folder, so the autostart entry lands there and the test can check
  // for it directly.
  const std::string entry = scratch_ / "home/.config/autostart/Wakelantern.desktop";

  // An invalid value is rejected before the entry is touched.
  auto bad = dispatch(app(), set("login", "maybe"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Expected on or off, got 'maybe'.");
  EXPECT_FALSE(std::filesystem::exists(entry));

  auto on_ = dispatch(app(), set("login", "on"));
  ASSERT_TRUE(on_) << on_.error();
  EXPECT_TRUE(on_->start_at_login);
  EXPECT_TRUE(std::filesystem::exists(entry));

  auto off = dispatch(app(), set("login", "off"));
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->start_at_login);
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Login is applied to the autostart entry only and never written to settings.json.
  EXPECT_FALSE(saved_settings());
}

TEST_F(DispatchTest, TurningUsageOffEmptiesAndSavesTheCounters) {
  ASSERT_TRUE(dispatch(app(), on(60)));
  ASSERT_FALSE(counts().empty());
  ASSERT_TRUE(dispatch(app(), set("usage", "off")));
  EXPECT_THAT(counts(), IsEmpty());
  // Turning usage off clears the in-memory counts and writes that empty state to usage.json, with
  // lastSent null.
  EXPECT_EQ(read_file(support_file("usage.json")), R"({"lastSent":null,"counts":{}})");
  EXPECT_FALSE(saved_settings()->share_usage);
}

TEST_F(DispatchTest, AFailedRequestPushesNothingAndChangesNothing) {
  ASSERT_TRUE(dispatch(app(), on(60)));
  const auto pushes = desktop_.pushes().size();
  const auto before = app().status();
  // Each rejected request must leave status and pushes as they were; both are compared once after
  // every row has run.
  const std::pair<R, const char*> cases[] = {
      {on(0), "Duration must be longer than zero."},
      {R{R::Extend{0}}, "Extend by more than zero."},
      {set("color", "red"), "Unknown setting 'color'."},
      {set("display", "dim"), "Expected on or off, got 'dim'."},
  };
  for (const auto& [request, error] : cases) {
    auto answer = dispatch(app(), request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error);
  }
  EXPECT_EQ(desktop_.pushes().size(), pushes);
  EXPECT_EQ(app().status(), before);
}

TEST_F(DispatchTest, WithStopOnBatteryTheStartJudgesThePresentPowerSource) {
  controller::Settings settings;
  settings.stop_on_battery = true;
  desktop_.set_on_battery(true);
  // The power source is read when the start happens, so flipping it afterwards lets the next start
  // succeed on the same App with the same settings.
  auto answer = dispatch(app(settings), on(60));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "On battery power. Turn off \"Stop on battery\" or plug in.");
  desktop_.set_on_battery(false);
  EXPECT_TRUE(dispatch(app(), on(60)));
  // "off" and "set" have no reason to read it.
  const int reads = desktop_.power_reads();
  ASSERT_TRUE(dispatch(app(), R{R::Off{}}));
  ASSERT_TRUE(dispatch(app(), set("notify", "on")));
  EXPECT_EQ(desktop_.power_reads(), reads);
}

TEST_F(DispatchTest, TheUpdateRecordIsInEveryAnswerAndPush) {
  controller::UpdateStatus update;
  update.version = "0.4.0";
  desktop_.set_update(update);
  // The update record is taken from the desktop and must appear in the answer, the latest push and
  // a fresh status alike.
  auto answer = dispatch(app(), on(60));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->update, update);
  EXPECT_EQ(desktop_.pushes().back().status.update, update);
  EXPECT_EQ(app().status().update, update);
}

TEST_F(DispatchTest, SnapshotsAreStampedInTheOrderTheyWereTaken) {
  // Three snapshots in order (start, command added, refresh) must carry strictly increasing seq
  // values.
  ASSERT_TRUE(dispatch(app(), on(60)));
  add_command(app(), "make", "~", 42, [] {});
  refresh(app());
  auto pushes = desktop_.pushes();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_LT(pushes[0].seq, pushes[1].seq);
  EXPECT_LT(pushes[1].seq, pushes[2].seq);
}

TEST_F(DispatchTest, AnEndedCommandNotifiesHowItExited) {
  struct Case {
    const char* name;
    bool session;
    bool notify_on_end;
    std::optional<ipc::Outcome> outcome;
    std::vector<Notification> expected;
  };
  using O = ipc::Outcome;
  // Only Exited outcomes notify, and only with notify_on_end on. The body's second sentence
  // follows still_awake for what remains after the command ends: the session in one row, nothing
  // in the others.
  const Case cases[] = {
      {"exit 0, nothing else on",
       false,
       true,
       O{O::Exited{0}},
       {{"make finished", "Ran 5s. Your computer can sleep again."}}},
      {"exit 2 with a session",
       true,
       true,
       O{O::Exited{2}},
       {{"make exited with code 2", "Ran 5s. Still awake: Wakelantern is still on."}}},
      {"exit -1",
       false,
       true,
       O{O::Exited{-1}},
       {{"make exited with code -1", "Ran 5s. Your computer can sleep again."}}},
      {"interrupted", true, true, O{O::Interrupted{}}, {}},
      {"signaled", true, true, O{O::Signaled{"SIGTERM"}}, {}},
      {"no outcome", true, true, std::nullopt, {}},
      {"notifyOnEnd off", true, false, O{O::Exited{0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller::test::FacilityScope facility;
    RecordingDesktop desktop;
    controller::Settings settings;
    settings.notify_on_end = c.notify_on_end;
    App a(controller::Controller(settings, clock_.reader()), desktop, counters_);
    if (c.session) {
      ASSERT_TRUE(dispatch(a, on(600)));
    }
    auto [id, status] = add_command(a, "make", "~/src", 42, [] {});
    EXPECT_EQ(status.commands.size(), 1u);
    // Advancing 5 seconds between add and end is what makes the body read "Ran 5s".
    clock_.advance(5s);
    const auto pushes = desktop.pushes().size();
    command_ended(a, id, c.outcome);
    EXPECT_EQ(desktop.notifications(), c.expected);
    // Every end pushes once and leaves no commands, whether or not it notified.
    EXPECT_EQ(desktop.pushes().size(), pushes + 1);
    EXPECT_TRUE(desktop.pushes().back().status.commands.empty());
  }
}

TEST_F(DispatchTest, AnUnknownCommandIdPushesButNotifiesNothing) {
  auto [id, status] = add_command(app(), "make", "~", 42, [] {});
  // Off releases the command, so its id is as unknown afterwards as 999; both ends still push but
  // neither notifies.
  ASSERT_TRUE(dispatch(app(), R{R::Off{}}));
  const auto pushes = desktop_.pushes().size();
  command_ended(app(), id, ipc::Outcome{ipc::Outcome::Exited{0}});
  command_ended(app(), 999, ipc::Outcome{ipc::Outcome::Exited{0}});
  EXPECT_THAT(desktop_.notifications(), IsEmpty());
  EXPECT_EQ(desktop_.pushes().size(), pushes + 2);
}

TEST_F(DispatchTest, StillAwakeNamesWhatKeepsTheMachineAwake) {
  auto with = [](std::size_t commands, bool session) {
    controller::Status s;
    s.session = session;
    s.commands.resize(commands);
    return s;
  };
  // Commands take precedence over the session, with a singular form for exactly one command.
  EXPECT_EQ(still_awake(with(1, true)), "Still awake: 1 command running.");
  EXPECT_EQ(still_awake(with(3, false)), "Still awake: 3 commands running.");
  EXPECT_EQ(still_awake(with(0, true)), "Still awake: Wakelantern is still on.");
  EXPECT_EQ(still_awake(with(0, false)), "Your computer can sleep again.");
}

TEST_F(DispatchTest, ToggleOrConfirmAsksFirstOnlyWhileCommandsAreHeld) {
  // Only a session: toggles off directly.
  ASSERT_TRUE(dispatch(app(), on(60)));
  // With a session but no held commands, toggling acts at once and asks for no confirmation.
  toggle_or_confirm(app());
  EXPECT_FALSE(app().status().active);
  EXPECT_EQ(desktop_.confirmations(), 0);

  add_command(app(), "make", "~", 42, [] {});
  toggle_or_confirm(app());
  EXPECT_EQ(desktop_.confirmations(), 1);
  // With a command held, the toggle only asks for confirmation and leaves the session on.
  EXPECT_TRUE(app().status().active);
}

TEST_F(DispatchTest, AFailedToggleBecomesANotification) {
  // A refused facility makes the toggle fail; toggle_or_confirm reports that failure as a
  // notification instead of returning it.
  facility_->refuse(true);
  toggle_or_confirm(app());
  EXPECT_THAT(
      desktop_.notifications(),
      ElementsAre(Notification{
          "Wakelantern", "systemd-logind is not available. Wakelantern needs systemd on Linux."}));
}

class QuitTest : public DispatchTest {
 protected:
  // A serving control channel, as start-up leaves it.
  void serve_channel() {
    auto token = paths::write_token();
    ASSERT_TRUE(token) << token.error().text;
    auto listener = ipc::bind();
    ASSERT_TRUE(listener) << listener.error().text;
    auto served =
        ipc::serve(std::move(*listener), std::make_shared<ipc::test::TestHooks>(), *token);
    ASSERT_TRUE(served) << served.error().text;
    app().set_channel(std::move(*served));
  }
};

TEST_F(QuitTest, QuitReleasesEveryWrapperRemovesTheSocketAndEndsTheLoop) {
  ASSERT_NO_FATAL_FAILURE(serve_channel());
  ASSERT_TRUE(std::filesystem::exists(support_file("ctl.sock")));
  int released = 0;
  add_command(app(), "make", "~", 42, [&] { ++released; });
  ASSERT_TRUE(dispatch(app(), on(60)));
  // Quit must release each held command, end the session, remove the socket and stop the loop with
  // code 0.
  quit(app());
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(app().status().active);
  EXPECT_FALSE(std::filesystem::exists(support_file("ctl.sock")));
  EXPECT_EQ(desktop_.quit_code(), 0);
}

TEST_F(QuitTest, ARestartLetsEveryWrapperKeepItsHoldAndForgetsIt) {
  ASSERT_NO_FATAL_FAILURE(serve_channel());
  // Meanwhile another instance has put its own socket at the path.
  ASSERT_TRUE(std::filesystem::remove(support_file("ctl.sock")));
  std::ofstream(support_file("ctl.sock")) << "";
  int released = 0;
  add_command(app(), "make", "~", 42, [&] { ++released; });
  add_command(app(), "ninja", "~", 43, [&] { ++released; });
  ASSERT_TRUE(dispatch(app(), on(60)));
  quit_for_restart(app());
  // Restart releases no command and forgets all of them.
  EXPECT_EQ(released, 0);
  const auto status = app().status();
  EXPECT_FALSE(status.active);
  EXPECT_TRUE(status.commands.empty());
  EXPECT_TRUE(std::filesystem::exists(support_file("ctl.sock"))) << "not ours to remove";
  EXPECT_EQ(desktop_.quit_code(), 0);
  // A turn-off after it has no one left to release.
  ASSERT_TRUE(dispatch(app(), ipc::Request{ipc::Request::Off{}}));
  EXPECT_EQ(released, 0);
}

}  // namespace
}  // namespace wl::lib::test
