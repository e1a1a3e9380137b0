/*
 * Exercises the monitor's pass over the application state: a timed session ends once the fake
 * clock reaches its end, a held command outlives it, battery use can stop a session, and status
 * snapshots are pushed only when they change. MonitorTest builds the Monitor on first use from
 * app(), so anything a test sets up before calling monitor() is already in place. The fixture's
 * clock_, desktop_ and facility_ record holds, notifications, pushes and power reads for the
 * checks. RunningMonitorTest runs the monitor's own loop on a jthread instead, and its tests wait
 * for pushes rather than calling pass themselves.
 */
#include "lib/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "lib/dispatch.h"
#include "lib/fixture.h"

namespace wl::lib::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using R = ipc::Request;

// Builds an On request of finite length; e.g. on(60) asks for a 60 s session.
R on(std::uint32_t seconds) {
  return R{R::On{ipc::Length::of_seconds(seconds)}};
}

class MonitorTest : public AppTest {
 protected:
  // Constructed lazily and then reused, so every pass in a test acts on one Monitor and the same
  // app().
  Monitor& monitor() {
    if (!monitor_) monitor_.emplace(app());
    return *monitor_;
  }
  // Read fresh from status() on every call, so it reflects the latest pass.
  bool active() { return app().status().active; }

  std::optional<Monitor> monitor_;
};

TEST_F(MonitorTest, ASessionEndsOnTheFirstPassAtOrAfterItsEnd) {
  ASSERT_TRUE(dispatch(app(), on(60)));
  // At 59.999 s into a 60 s session the end has not been reached, so this pass keeps it running
  // and sends nothing.
  clock_.advance(59s + 999ms);
  monitor().pass();
  EXPECT_TRUE(active());
  EXPECT_THAT(desktop_.notifications(), IsEmpty());

  // One more millisecond lands exactly on 60 s; the end is inclusive, so this pass ends the
  // session.
  clock_.advance(1ms);
  monitor().pass();
  EXPECT_FALSE(active());
  // One display hold taken by the request and released once by the pass.
  EXPECT_THAT(facility_->events(), ElementsAre("hold 1 display", "release 1"));
  EXPECT_THAT(desktop_.notifications(),
              ElementsAre(Notification{"Time's up", "Your computer can sleep again."}));
  EXPECT_FALSE(desktop_.pushes().back().status.active);
}

TEST_F(MonitorTest, TimeUpWhileACommandIsHeldKeepsTheCommand) {
  int released = 0;
  // The callback counts releases; it must stay at zero because the session's end leaves held
  // commands alone.
  add_command(app(), "make", "~", 42, [&] { ++released; });
  ASSERT_TRUE(dispatch(app(), on(1)));
  clock_.advance(1s);
  monitor().pass();
  auto status = app().status();
  // The session is gone, yet active stays true while the command is held, and the notification
  // counts the running commands.
  EXPECT_FALSE(status.session);
  EXPECT_TRUE(status.active);
  ASSERT_EQ(status.commands.size(), 1u);
  EXPECT_EQ(released, 0);
  EXPECT_THAT(desktop_.notifications(),
              ElementsAre(Notification{"Time's up", "Still awake: 1 command running."}));
}

TEST_F(MonitorTest, OnBatteryWithStopOnBatteryEndsTheSessionOnTheTwentiethPass) {
  controller::Settings settings;
  settings.stop_on_battery = true;
  ASSERT_TRUE(dispatch(app(settings), R{R::On{ipc::Length::forever()}}));
  // Taken after dispatch, so the checks below count only reads made by the passes.
  const int reads = desktop_.power_reads();
  desktop_.set_on_battery(true);
  // The first nineteen passes leave the read count unchanged, so the battery state goes unseen and
  // the session keeps running.
  for (int pass = 1; pass < 20; ++pass) monitor().pass();
  EXPECT_TRUE(active());
  EXPECT_EQ(desktop_.power_reads(), reads);
  // The twentieth pass reads the power source exactly once, finds battery and ends the session
  // with its notification.
  monitor().pass();
  EXPECT_FALSE(active());
  EXPECT_EQ(desktop_.power_reads(), reads + 1);
  EXPECT_THAT(
      desktop_.notifications(),
      ElementsAre(Notification{"Stopped: on battery", "Plug in or turn off \"Stop on battery\"."}));
}

TEST_F(MonitorTest, ThePowerSourceIsNotReadWithoutReason) {
  // stopOnBattery off while a session runs, and on while none runs.
  controller::Settings settings;
  settings.stop_on_battery = false;
  ASSERT_TRUE(dispatch(app(settings), R{R::On{ipc::Length::forever()}}));
  desktop_.set_on_battery(true);
  // Forty passes with stop_on_battery off keep the session running without a single read.
  for (int pass = 1; pass <= 40; ++pass) monitor().pass();
  EXPECT_TRUE(active());
  ASSERT_TRUE(dispatch(app(), R{R::Off{}}));
  // Stop on battery is now on, but with no session running the next forty passes still never read
  // the power source.
  ASSERT_TRUE(dispatch(app(), R{R::Set{"battery", "on"}}));
  for (int pass = 1; pass <= 40; ++pass) monitor().pass();
  EXPECT_EQ(desktop_.power_reads(), 0);
}

TEST_F(MonitorTest, WithNotifyOnEndOffSessionsEndSilentlyButThePushStillHappens) {
  controller::Settings settings;
  settings.notify_on_end = false;
  ASSERT_TRUE(dispatch(app(settings), on(1)));
  // At time zero the 1 s session is still running.
  monitor().pass();
  clock_.advance(1s);
  // The session ends on this pass; notify_on_end off suppresses only the notification, not the
  // push.
  monitor().pass();
  EXPECT_FALSE(active());
  EXPECT_THAT(desktop_.notifications(), IsEmpty());
  EXPECT_FALSE(desktop_.pushes().back().status.active);
}

TEST_F(MonitorTest, AStatusIsPushedOnceAndNotAgainUntilItChanges) {
  monitor().pass();
  ASSERT_EQ(desktop_.pushes().size(), 1u);  // the first pass always pushes
  monitor().pass();
  EXPECT_EQ(desktop_.pushes().size(), 1u);

  ASSERT_TRUE(dispatch(app(), on(60)));  // pushes by itself
  monitor().pass();                      // and the monitor once, as it differs from its last
  monitor().pass();
  EXPECT_EQ(desktop_.pushes().size(), 3u);
  clock_.advance(1s);  // the time left moves
  monitor().pass();
  ASSERT_EQ(desktop_.pushes().size(), 4u);
  // 60 s minus the 1 s that passed.
  EXPECT_EQ(desktop_.pushes().back().status.remaining_seconds, 59u);

  controller::UpdateStatus update;  // so does a new update record
  update.version = "0.4.0";
  desktop_.set_update(update);
  monitor().pass();
  // The fifth push carries the new update record.
  ASSERT_EQ(desktop_.pushes().size(), 5u);
  EXPECT_EQ(desktop_.pushes().back().status.update, update);
}

// The monitor's own thread, stopped at the end of the test.
class RunningMonitorTest : public MonitorTest {
 protected:
  void start() {
    // The loop receives the jthread's stop token; TearDown requests the stop and then joins, so
    // run must return once it is requested.
    thread_ = std::jthread([this](std::stop_token stop) { monitor().run(stop); });
  }
  void TearDown() override {
    // Only a started thread is joinable, so tests that never call start skip this.
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }
  std::jthread thread_;
};

TEST_F(RunningMonitorTest, ASessionStartedByARequestWhoseSaveFailedStillEndsOnTime) {
  // A folder where settings.json should be: every save fails.
  std::filesystem::create_directories(support_file("settings.json"));
  (void)app();
  start();
  // The monitor's first push shows nothing active before the request.
  ASSERT_TRUE(desktop_.wait_for_push([](const Snapshot& s) { return !s.status.active; }));
  // Nothing is on: the monitor sleeps until the controller changes.

  auto answer = dispatch(app(), on(60));
  // The request reports the save failure, yet its session is already running, as the next wait
  // shows.
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), ::testing::StartsWith("Could not save settings: "));
  // The failed request pushed nothing itself; the woken monitor shows the
  // running session, and ends it on time.
  EXPECT_TRUE(desktop_.wait_for_push([](const Snapshot& s) { return s.status.session; }));
  clock_.advance(60s);
  EXPECT_TRUE(desktop_.wait_for_push([](const Snapshot& s) {
    // The ended session's push still shows 60 s as the default length, even though it was never
    // saved.
    return !s.status.active && s.status.settings.default_seconds == 60u;
  }));
  // The session is held once and released once, as in a normal run.
  EXPECT_THAT(facility_->events(), ElementsAre("hold 1 display", "release 1"));
  EXPECT_THAT(desktop_.notifications(),
              ElementsAre(Notification{"Time's up", "Your computer can sleep again."}));
}

TEST_F(RunningMonitorTest, AHeldCommandKeepsTheMonitorAwake) {
  (void)app();
  start();
  // Wait until the loop has pushed its idle state before a command appears.
  ASSERT_TRUE(desktop_.wait_for_push([](const Snapshot& s) { return !s.status.active; }));
  add_command(app(), "make", "~", 42, [] {});
  // Only the monitor reports the run time moving.
  for (std::uint32_t second = 1; second <= 3; ++second) {
    clock_.advance(1s);
    // Each clock step must bring a push whose elapsed_seconds equals the count so far: 1, then 2,
    // then 3.
    EXPECT_TRUE(desktop_.wait_for_push([second](const Snapshot& s) {
      return !s.status.commands.empty() && s.status.commands[0].elapsed_seconds == second;
    })) << second;
  }
}

}  // namespace
}  // namespace wl::lib::test
