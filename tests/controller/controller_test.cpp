/*
 * Tests Controller against a fake inhibitor facility and a fake clock: starting, extending, ending
 * and turning off sessions, held commands with their release callbacks, and the Status snapshot.
 * The facility records each hold and release as a text event such as "hold 2 display" or "release
 * 1". noting writes callback calls into the same list, so their order can be checked against the
 * releases. Table-driven tests make a FacilityScope and FakeClock for each case, so each case's
 * numbering starts again at hold 1.
 */
#include "controller/controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/fakes.h"

namespace wl::controller {
namespace {

using namespace std::chrono_literals;
using test::FacilityScope;
using test::FakeClock;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The largest seconds value a uint32 can hold, used to drive remaining and total times into
// saturation.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
// The fake clock's starting time in epoch seconds; expected ends are written as offsets from it.
constexpr std::uint64_t kStart = FakeClock::kStart;
constexpr const char* kUnavailable =
    "systemd-logind is not available. Wakelantern needs systemd on Linux.";
constexpr const char* kOnBattery = "On battery power. Turn off \"Stop on battery\" or plug in.";

class ControllerTest : public ::testing::Test {
 protected:
  // Uses the fixture's fake clock, so clock_.advance moves time for the controller.
  Controller make(Settings settings = {}) {
    return Controller(std::move(settings), clock_.reader());
  }

  // A release callback that notes its call in the facility's log, so that
  // callbacks and inhibitor releases can be ordered against each other.
  ReleaseCallback noting(const std::string& what) {
    // Captures a pointer to facility_, so the callback logs into the fixture's facility whenever
    // it runs later.
    return [f = &facility_, what] { (*f)->note(what); };
  }

  FacilityScope facility_;
  FakeClock clock_;
};

// Expected status of a timed session; right after start(60) at kStart it is timed(60, 60, kStart +
// 60).
Status timed(std::uint32_t remaining, std::uint32_t total, std::uint64_t ends_at) {
  Status s;
  s.active = s.session = true;
  s.remaining_seconds = remaining;
  s.total_seconds = total;
  s.ends_at = ends_at;
  return s;
}

// Expected status of a session with no time limit: remaining, total and end stay empty.
Status forever() {
  Status s;
  s.active = s.session = s.forever = true;
  return s;
}

TEST_F(ControllerTest, StartingAgainHoldsTheNewHandleBeforeDroppingTheOld) {
  Settings quiet;
  quiet.keep_display_awake = false;
  Controller c = make(quiet);

  auto with_quiet = [&](Status s) {
    s.settings = quiet;
    return s;
  };
  // With keep_display_awake off, the holds carry no "display" suffix.
  ASSERT_TRUE(c.start(60));
  EXPECT_EQ(c.status(), with_quiet(timed(60, 60, kStart + 60)));

  clock_.advance(10s);
  // Handle 2 is held before handle 1 is released, so nothing is left unheld in between.
  ASSERT_TRUE(c.start(std::nullopt));
  EXPECT_THAT(facility_->events(), ElementsAre("hold 1", "hold 2", "release 1"));
  EXPECT_EQ(c.status(), with_quiet(forever()));

  // The new length counts from now; nothing is added up.
  clock_.advance(5s);
  ASSERT_TRUE(c.start(30));
  // The session starts at kStart + 15 and lasts 30 s, so it ends at kStart + 45 with a total of
  // 30, not 60 + 30.
  EXPECT_EQ(c.status(), with_quiet(timed(30, 30, kStart + 45)));

  // The display's inhibitor follows the setting.
  Controller shown = make();
  ASSERT_TRUE(shown.start(20));
  // "hold 3" and "release 2" come from start(30). The second controller shares the log, and with
  // default settings its hold carries "display".
  EXPECT_THAT(facility_->events(), ElementsAre("hold 1", "hold 2", "release 1", "hold 3",
                                               "release 2", "hold 4 display"));
  EXPECT_THAT(facility_->reasons(), Each(std::string("Wakelantern is on")));
}

TEST_F(ControllerTest, AFailedStartLeavesTheRunningSessionAsItWas) {
  Controller c = make();
  ASSERT_TRUE(c.start(60));
  clock_.advance(20s);
  const Status before = c.status();

  // From here on every hold is refused, so both a timed and an unlimited start fail with
  // kUnavailable.
  facility_->refuse(true);
  for (auto attempt : {std::optional<std::uint32_t>(120), std::optional<std::uint32_t>()}) {
    auto started = c.start(attempt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), kUnavailable);
    EXPECT_EQ(c.status(), before);
  }
  // Only the first session's hold is logged: a refused start adds no event and releases nothing.
  EXPECT_THAT(facility_->events(), ElementsAre("hold 1 display"));

  // Without a session, a failure leaves none, also through extend.
  facility_->refuse(false);
  c.turn_off();
  facility_->refuse(true);
  // With nothing running, extend starts a timed session, so it meets the same refusal and the
  // status stays empty.
  auto extended = c.extend(60);
  ASSERT_FALSE(extended);
  EXPECT_EQ(extended.error(), kUnavailable);
  EXPECT_EQ(c.status(), Status{});
}

TEST_F(ControllerTest, RefusesBeforeTakingAnything) {
  struct Case {
    const char* what;
    bool stop_on_battery;
    bool on_battery;
    std::function<Result<void>(Controller&)> call;
    const char* message;  // empty: succeeds
  };
  // Each refusal must come before any hold: the log stays empty and no session exists. The
  // zero-length check wins even on battery. extend(0) with nothing on fails instead of starting
  // anything.
  const Case cases[] = {
      {"zero seconds, even on battery", true, true, [](auto& c) { return c.start(0); },
       "Duration must be longer than zero."},
      {"timed on battery", true, true, [](auto& c) { return c.start(60); }, kOnBattery},
      {"unlimited on battery", true, true, [](auto& c) { return c.start(std::nullopt); },
       kOnBattery},
      {"extend starting on battery", true, true, [](auto& c) { return c.extend(60); }, kOnBattery},
      {"extend by zero with nothing on", false, false, [](auto& c) { return c.extend(0); },
       "Extend by more than zero."},
      {"on battery without stopOnBattery", false, true, [](auto& c) { return c.start(60); }, ""},
      {"stopOnBattery on mains", true, false, [](auto& c) { return c.start(std::nullopt); }, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    FacilityScope facility;
    Settings settings;
    settings.stop_on_battery = k.stop_on_battery;
    Controller c = make(settings);
    // Sets the battery state that start and extend check against stop_on_battery.
    c.set_on_battery_cached(k.on_battery);
    auto result = k.call(c);
    // An empty message marks a case that must succeed; *k.message reads its first character.
    if (*k.message) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), k.message);
      EXPECT_THAT(facility->events(), IsEmpty());
      EXPECT_FALSE(c.session());
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(c.session());
    }
  }
}

TEST_F(ControllerTest, ExtendMovesTheEndAndGrowsTheTotal) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> start;  // the running session; none: nothing runs
    bool forever = false;
    std::chrono::nanoseconds later;
    std::uint32_t by;
    const char* message;  // empty: succeeds
    Status expected;
  };
  // Worked example: after start(100), 30 s later extend(60) leaves 70 + 60 = 130 s, with a total
  // of 100 + 60 = 160 and an end of kStart + 160. After an end 10 s in the past, the new end is
  // now plus 60, which is kStart + 170. For kMax - 5 plus 10, remaining and total cap at kMax,
  // while the 64-bit end keeps kStart + kMax + 5.
  const Case cases[] = {
      {"nothing running starts a timed session", std::nullopt, false, 0s, 60, "",
       timed(60, 60, kStart + 60)},
      {"a running session", 100, false, 30s, 60, "", timed(130, 160, kStart + 160)},
      // The monitor has not ended it yet: the extension counts from now.
      {"an end 10 s in the past", 100, false, 110s, 60, "", timed(60, 160, kStart + 170)},
      {"zero with a session", 100, false, 0s, 0, "Extend by more than zero.",
       timed(100, 100, kStart + 100)},
      {"no time limit", std::nullopt, true, 0s, 60, "Already on with no time limit.", forever()},
      {"a total that saturates", kMax - 5, false, 0s, 10, "", timed(kMax, kMax, kStart + kMax + 5)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    FacilityScope facility;
    FakeClock clock;
    Controller c(Settings{}, clock.reader());
    // A no-limit case passes a null k.start, so start gets no time limit.
    if (k.start || k.forever) {
      ASSERT_TRUE(c.start(k.start));
    }
    clock.advance(k.later);
    auto result = c.extend(k.by);
    if (*k.message) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), k.message);
    } else {
      ASSERT_TRUE(result) << result.error();
    }
    // Extending never makes a new handle.
    EXPECT_THAT(facility->events(), ElementsAre("hold 1 display"));
    // A failed extend must leave the status exactly as the start made it.
    EXPECT_EQ(c.status(), k.expected);
  }
}

TEST_F(ControllerTest, EndsFarAheadStayInRange) {
  Controller c = make();
  ASSERT_TRUE(c.start(kMax));
  // Each step adds 136 years: past what the clock type can count.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.extend(kMax));
  const Status s = c.status();
  // Four extensions by kMax would overflow a uint32, but remaining and total stay at kMax.
  EXPECT_EQ(s.remaining_seconds, kMax);
  EXPECT_EQ(s.total_seconds, kMax);
  // The end stops at the clock type's last second (in 2262) instead of
  // wrapping into the past.
  EXPECT_GE(*s.ends_at, kStart + kMax);

  // A clock set back before 1970 does not wrap the remaining time around.
  clock_.set(WallTime(-std::chrono::hours(24 * 365 * 200)));
  EXPECT_EQ(c.status().remaining_seconds, kMax);
}

TEST_F(ControllerTest, TurnOffReleasesTheSessionThenEachCommandOnce) {
  Controller c = make();
  // turn_off reports whether anything was on; with nothing on it returns false and logs nothing.
  EXPECT_FALSE(c.turn_off());
  EXPECT_THAT(facility_->events(), IsEmpty());

  // Only held commands.
  for (const char* name : {"a", "b", "c"}) c.add_command(name, "~", 7, noting(name));
  EXPECT_TRUE(c.turn_off());
  // The callbacks run in the order the commands were added.
  EXPECT_THAT(facility_->events(), ElementsAre("a", "b", "c"));
  EXPECT_FALSE(c.status().active);
  EXPECT_THAT(c.status().commands, IsEmpty());
  // The commands and callbacks were cleared by the first call, so a second call finds nothing.
  EXPECT_FALSE(c.turn_off());

  // A session and held commands: the inhibitors go first.
  auto witness = std::make_shared<int>(0);
  // witness is shared only with this callback, so its use count shows whether the callback object
  // is still stored.
  c.add_command("d", "~", 8, [f = &facility_, witness] { (*f)->note("d"); });
  ASSERT_TRUE(c.start(60));
  c.add_command("e", "~", 9, noting("e"));
  EXPECT_TRUE(c.turn_off());
  // d was added before the session and e after it, yet both follow release 1 and keep the order
  // they were added in.
  EXPECT_THAT(facility_->events(),
              ElementsAre("a", "b", "c", "hold 1 display", "release 1", "d", "e"));
  EXPECT_EQ(witness.use_count(), 1) << "callbacks are dropped after their call";
  EXPECT_EQ(c.status(), Status{});

  // Only a session.
  ASSERT_TRUE(c.start(std::nullopt));
  EXPECT_TRUE(c.turn_off());
  EXPECT_FALSE(c.session());
}

TEST_F(ControllerTest, RemovingACommandDropsItsCallbackUncalled) {
  Controller c = make();
  auto witness = std::make_shared<int>(0);
  c.add_command("bun run dev", "~/src/app", 4100, noting("first"));
  c.add_command("make -j8", "/srv/build", 4200,
                [f = &facility_, witness] { (*f)->note("second"); });
  c.add_command("cargo test", "~", 4300, noting("third"));

  // 5999 ms is reported below as 5 elapsed seconds, because elapsed time rounds down.
  clock_.advance(5999ms);
  const auto removed = c.remove_command(2);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (CommandStatus{2, "make -j8", "/srv/build", 4200, kStart, 5}));
  // Removal destroys the callback without calling it: witness is back to one owner, and the log
  // stays empty until turn_off.
  EXPECT_EQ(witness.use_count(), 1);

  const Status before = c.status();
  // Removing an id a second time, or an id never given, returns nullopt and changes nothing.
  EXPECT_EQ(c.remove_command(2), std::nullopt);
  EXPECT_EQ(c.remove_command(99), std::nullopt);
  EXPECT_EQ(c.status(), before);
  ASSERT_EQ(before.commands.size(), 2u);
  EXPECT_EQ(before.commands[0], (CommandStatus{1, "bun run dev", "~/src/app", 4100, kStart, 5}));
  EXPECT_EQ(before.commands[1], (CommandStatus{3, "cargo test", "~", 4300, kStart, 5}));

  EXPECT_THAT(facility_->events(), IsEmpty());
  c.turn_off();
  // Only the two callbacks still held run.
  EXPECT_THAT(facility_->events(), ElementsAre("first", "third"));
}

TEST_F(ControllerTest, IdsCountUpAndWrapWithoutSkipping) {
  Controller c = make();
  EXPECT_EQ(c.add_command("a", "~", 1, {}), 1u);
  EXPECT_EQ(c.add_command("b", "~", 2, {}), 2u);
  // Jumps the counter to the top of the uint32 range to check the wrap.
  c.set_next_id_for_testing(kMax);
  EXPECT_EQ(c.add_command("c", "~", 3, {}), kMax);
  // After kMax the counter wraps to 0, which is given out like any other id.
  EXPECT_EQ(c.add_command("d", "~", 4, {}), 0u);
  // Id 1 is still held and is given again.
  EXPECT_EQ(c.add_command("e", "~", 5, {}), 1u);
  // The counter has moved past the 1 it just gave out.
  EXPECT_EQ(c.next_id(), 2u);

  // The first entry with an id is the one removed.
  EXPECT_EQ(c.remove_command(1)->name, "a");
  EXPECT_EQ(c.remove_command(1)->name, "e");
}

TEST_F(ControllerTest, StatusRoundsRemainingUpAndTimesDown) {
  struct Case {
    const char* what;
    std::chrono::nanoseconds started_after;  // from the clock's start
    std::uint32_t seconds;
    std::chrono::nanoseconds looked_after;  // from the start of the session
    std::uint32_t remaining;
    std::uint64_t ends_at;
  };
  // Remaining time rounds up to whole seconds: 89.2 s left reads 90, exactly 89 s reads 89, and
  // one nanosecond left reads 1. ends_at rounds down, so a 60 s start at 0.7 s ends at 60.7 s,
  // reported as kStart + 60.
  const Case cases[] = {
      {"89.2 s left", 0s, 90, 800ms, 90, kStart + 90},
      {"exactly 89 s left", 0s, 90, 1s, 89, kStart + 90},
      {"a nanosecond left", 0s, 90, 90s - 1ns, 1, kStart + 90},
      {"the end reached", 0s, 90, 90s, 0, kStart + 90},
      {"the end passed", 0s, 90, 95s, 0, kStart + 90},
      {"an end at .7 s", 700ms, 60, 0s, 60, kStart + 60},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    FacilityScope facility;
    FakeClock clock;
    Controller c(Settings{}, clock.reader());
    clock.advance(k.started_after);
    ASSERT_TRUE(c.start(k.seconds));
    clock.advance(k.looked_after);
    // Still a session until the monitor ends it.
    EXPECT_EQ(c.status(), timed(k.remaining, k.seconds, k.ends_at));
  }
}

TEST_F(ControllerTest, StatusOfCommandsAndFlags) {
  Settings settings;
  settings.hotkey = "Ctrl+Alt+K";
  Controller c = make(settings);
  c.set_start_at_login(true);
  clock_.advance(300ms);
  // Added at 0.3 s, so started_at rounds down to kStart; 61 s later elapsed reads 61.
  c.add_command("sleep 9", "~", 77, {});

  clock_.advance(61s);
  Status s = c.status();
  EXPECT_TRUE(s.active);
  // A held command makes the status active without a session, so every session field stays empty.
  EXPECT_FALSE(s.session);
  EXPECT_FALSE(s.forever);
  EXPECT_EQ(s.remaining_seconds, std::nullopt);
  EXPECT_EQ(s.total_seconds, std::nullopt);
  EXPECT_EQ(s.ends_at, std::nullopt);
  EXPECT_THAT(s.commands, ElementsAre(CommandStatus{1, "sleep 9", "~", 77, kStart, 61}));
  EXPECT_TRUE(s.start_at_login);
  EXPECT_EQ(s.settings, c.settings());
  EXPECT_EQ(s.update, std::nullopt);

  // A clock set back before the registration.
  clock_.advance(-120s);
  // With the clock now before the command's start, elapsed time clamps at 0, both in status and in
  // the removed entry.
  EXPECT_EQ(c.status().commands[0].elapsed_seconds, 0u);
  EXPECT_EQ(c.remove_command(1)->elapsed_seconds, 0u);

  // A clock before 1970 gives 0 for the times since the epoch.
  clock_.set(WallTime(-5500ms));
  c.add_command("old", "~", 1, {});
  // At -5.5 s, times since the epoch clamp to 0, while remaining still counts from now and reads
  // 2.
  ASSERT_TRUE(c.start(2));
  s = c.status();
  EXPECT_EQ(s.commands[0].started_at, 0u);
  EXPECT_EQ(s.ends_at, 0u);
  EXPECT_EQ(s.remaining_seconds, 2u);
}

TEST_F(ControllerTest, EndingTheSessionLeavesTheCommandsHeld) {
  Controller c = make();
  // end_session reports whether there was a session to end.
  EXPECT_FALSE(c.end_session());
  c.add_command("make", "~", 5, noting("callback"));
  ASSERT_TRUE(c.start(60));
  EXPECT_TRUE(c.end_session());
  EXPECT_FALSE(c.end_session());
  // Only the session's handle is released; the command's callback is not called.
  EXPECT_THAT(facility_->events(), ElementsAre("hold 1 display", "release 1"));
  const Status s = c.status();
  // The held command keeps the status active after the session ends.
  EXPECT_TRUE(s.active);
  EXPECT_FALSE(s.session);
  EXPECT_EQ(s.commands.size(), 1u);
}

}  // namespace
}  // namespace wl::controller
