/*
 * Checks the keep-awake handle returned by Awake::create against a fake facility that each test
 * installs through use(). The fake records every hold and every release, together with the thread
 * that ran it, so the tests can check four things: the order of events, which thread runs them,
 * the request that was built, and the message the user sees. TearDown installs a null facility
 * again, so that no fake carries over into a later test.
 */
#include "awake/awake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "awake/facility.h"

namespace wl::awake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The message the user is expected to see when the facility refuses, whatever text the facility's
// own error carried.
constexpr const char* kUnavailable =
    "systemd-logind is not available. Wakelantern needs systemd on Linux.";

// The buffer is zero-initialised, so if pthread_getname_np fails the result is an empty name
// rather than garbage.
std::string thread_name() {
  char name[32] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// One recorded event; the thread id and name let a test confirm that the hold and its release ran
// on the same worker.
struct Call {
  std::string what;  // "hold" or "release"
  std::string reason;
  std::thread::id thread;
  std::string thread_name;
};

// Records every hold and release with the thread it ran on.
class FakeFacility : public Facility {
 public:
  // Grant returns a FakeHold, Refuse returns a failure with the facility's own text, and Throw
  // raises an exception out of hold().
  enum class Answer { Grant, Refuse, Throw };

  explicit FakeFacility(Answer answer = Answer::Grant) : answer_(answer) {}

  // The request is stored before the answer is chosen, so refused and throwing holds still show up
  // in requests() and summary().
  Result<std::unique_ptr<Hold>> hold(const HoldRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    record("hold", request.reason);
    switch (answer_) {
      case Answer::Refuse: return fail("org.freedesktop.login1 was not provided by any file");
      case Answer::Throw: throw std::runtime_error("facility broke");
      case Answer::Grant: break;
    }
    // The hold keeps a reference to this fake and records its release through it on destruction,
    // so the fake must outlive every hold it grants.
    return std::unique_ptr<Hold>(new FakeHold(*this, request.reason));
  }

  // Returns a copy taken under the lock, so a test can read it while a worker thread may still be
  // recording.
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Flattens each call to "what reason"; for example {"hold", "Running make -j8"} becomes "hold
  // Running make -j8".
  std::vector<std::string> summary() {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.what + " " + c.reason);
    return out;
  }
  std::vector<HoldRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // The release is recorded in the destructor, so it lands on whichever thread destroys the hold.
  class FakeHold : public Hold {
   public:
    FakeHold(FakeFacility& owner, std::string reason) : owner_(owner), reason_(std::move(reason)) {}
    ~FakeHold() override { owner_.record("release", reason_); }

   private:
    FakeFacility& owner_;
    std::string reason_;
  };

  // Takes the same non-recursive mutex as hold(), which is why hold() releases its own lock before
  // calling this.
  void record(const std::string& what, const std::string& reason) {
    std::lock_guard lock(mutex_);
    calls_.push_back({what, reason, std::this_thread::get_id(), thread_name()});
  }

  Answer answer_;
  std::mutex mutex_;
  std::vector<Call> calls_;            // guarded by mutex_
  std::vector<HoldRequest> requests_;  // guarded by mutex_
};

// use() returns the fake so that the test can inspect it; the facility itself is reached only
// through set_facility_for_testing.
class AwakeTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeFacility> use(FakeFacility::Answer answer = FakeFacility::Answer::Grant) {
    auto fake = std::make_shared<FakeFacility>(answer);
    set_facility_for_testing(fake);
    return fake;
  }
  void TearDown() override { set_facility_for_testing(nullptr); }
};

// Passing true for the display yields a request that asks for idle, sleep and display together;
// the hold and the release both run on a thread named "keep-awake" that is not the test's thread.
TEST_F(AwakeTest, HoldsOnItsOwnNamedWorkerUntilDropped) {
  auto fake = use();
  {
    auto handle = Awake::create(true, "Running make -j8");
    ASSERT_TRUE(handle) << handle.error();
    // Creating blocks until the worker has taken the hold.
    EXPECT_THAT(fake->summary(), ElementsAre("hold Running make -j8"));
  }
  // Dropping blocks until the worker has released it.
  auto calls = fake->calls();
  // There are exactly two events right after the scope ends, because dropping the handle waits for
  // the release.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].what, "release");
  EXPECT_EQ(calls[0].thread, calls[1].thread);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[0].thread_name, "keep-awake");

  auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 1u);
  const HoldRequest& r = requests[0];
  EXPECT_TRUE(r.idle);
  EXPECT_TRUE(r.sleep);
  EXPECT_TRUE(r.display);
  EXPECT_EQ(r.reason, "Running make -j8");
  EXPECT_EQ(r.app_name, "Wakelantern");
  EXPECT_EQ(r.app_id, "app.marrowby.wakelantern");
}

// Each failure mode is tried with the display both off and on; every attempt reaches the facility,
// yet none leaves a hold behind.
TEST_F(AwakeTest, FailuresGiveTheUserMessageAndLeaveNothingHeld) {
  struct Case {
    FakeFacility::Answer answer;
    const char* message;
  };
  const Case cases[] = {
      // The facility's own error never reaches the user.
      {FakeFacility::Answer::Refuse, kUnavailable},
      // A worker that dies before reporting.
      {FakeFacility::Answer::Throw, "Could not keep the computer awake."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto fake = use(c.answer);
    for (bool display : {false, true}) {
      auto handle = Awake::create(display, "Wakelantern is on");
      ASSERT_FALSE(handle);
      EXPECT_EQ(handle.error(), c.message);
    }
    // There are two holds and no releases, because no hold was ever granted that could be
    // released.
    EXPECT_THAT(fake->summary(), ElementsAre("hold Wakelantern is on", "hold Wakelantern is on"));
  }
}

TEST_F(AwakeTest, HandlesHoldIndependently) {
  auto fake = use();
  auto first = Awake::create(false, "first");
  auto second = Awake::create(false, "second");
  ASSERT_TRUE(first && second);
  { Awake gone = std::move(*first); }
  EXPECT_THAT(fake->summary(), ElementsAre("hold first", "hold second", "release first"));

  // Assigning over a live handle releases what it held.
  auto third = Awake::create(false, "third");
  ASSERT_TRUE(third);
  *second = std::move(*third);
  EXPECT_THAT(fake->summary(), ElementsAre("hold first", "hold second", "release first",
                                           "hold third", "release second"));
  { Awake gone = std::move(*second); }
  EXPECT_EQ(fake->summary().back(), "release third");
  // Moved-from handles own nothing and release nothing.
  EXPECT_EQ(fake->summary().size(), 6u);
}

// Even when the handle dies on a thread the test created, the release still runs on the worker
// that took the hold.
TEST_F(AwakeTest, CanBeDroppedOnAnotherThread) {
  auto fake = use();
  auto handle = Awake::create(false, "moved");
  ASSERT_TRUE(handle);
  // Moving again into the local inside the body makes the handle die inside the thread's run,
  // before join() returns.
  std::thread([moved = std::move(*handle)]() mutable { Awake gone = std::move(moved); }).join();
  auto calls = fake->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].what, "release");
  EXPECT_EQ(calls[0].thread, calls[1].thread);
}

// Handles are created and dropped 50 times, alternating the display flag; this gives 100 events
// that must alternate strictly between hold and release.
TEST_F(AwakeTest, DroppingRightAfterCreatingReleasesAtOnce) {
  auto fake = use();
  for (int i = 0; i < 50; ++i) {
    auto handle = Awake::create(i % 2 == 0, "quick");
    ASSERT_TRUE(handle);
  }
  auto summary = fake->summary();
  ASSERT_EQ(summary.size(), 100u);
  for (size_t i = 0; i < summary.size(); i += 2) {
    EXPECT_EQ(summary[i], "hold quick");
    EXPECT_EQ(summary[i + 1], "release quick");
  }
}

// Without a thread to run the worker there is nothing to hold with. A
// process limit of zero makes every new thread fail, but root ignores it, so
// a death-test child running as root gives up root first.
[[noreturn]] void create_without_threads() {
  // A zero-initialised rlimit sets both the soft and the hard limit on processes to 0.
  rlimit none{};
  // The group is changed before the user, since once the uid is dropped the process may no longer
  // change its group; exit code 3 marks a failed setup, kept apart from 0 and 1.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
  if (setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(3);
  auto handle = Awake::create(false, "no threads");
  // Prints the error in brackets so that the death test's regex can match it exactly.
  std::fprintf(stderr, "[%s]\n", handle ? "held" : handle.error().c_str());
  // _Exit skips destructors and atexit handlers in the forked child; 0 means creation failed as
  // expected and 1 means a hold was taken.
  std::_Exit(handle ? 1 : 0);
}

// The error of the failed thread start, strerror(EAGAIN), is appended after a colon to the generic
// message.
TEST_F(AwakeTest, ThreadThatCannotStartGivesTheSystemsReason) {
  use();
  EXPECT_EXIT(create_without_threads(), ::testing::ExitedWithCode(0),
              "\\[Could not keep the computer awake: Resource temporarily unavailable\\]");
}

}  // namespace
}  // namespace wl::awake
