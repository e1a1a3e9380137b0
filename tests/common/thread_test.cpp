/*
 * Checks spawn_detached. The work runs on a new thread, and the returned future becomes ready when
 * the work ends. An exception ends only that thread and is written to standard error with the
 * work's name. finished_now gives a future that is already ready.
 */
#include "common/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/fd.h"

namespace wl {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(SpawnDetached, RunsOnAThreadOfItsOwnAndSaysWhenItIsDone) {
  std::thread::id ran_on;
  // Moving a default Fd into the lambda shows that spawn_detached accepts work that cannot be
  // copied.
  Fd owned;  // a move-only piece of state goes along with the work
  auto started = spawn_detached(
      "test work", [&ran_on, owned = std::move(owned)] { ran_on = std::this_thread::get_id(); });
  ASSERT_TRUE(started) << started.error().text;
  // A bounded wait makes a hung thread fail the test instead of blocking it.
  ASSERT_EQ(started->wait_for(60s), std::future_status::ready);
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(SpawnDetached, AnExceptionEndsOnlyItsThreadAndIsLogged) {
  ::testing::internal::CaptureStderr();
  // The test goes on after the throw, which shows the exception did not reach the caller or end
  // the program.
  auto started = spawn_detached("test work", [] { throw std::runtime_error("broken on purpose"); });
  ASSERT_TRUE(started) << started.error().text;
  ASSERT_EQ(started->wait_for(60s), std::future_status::ready);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("ERROR wakelantern_lib] test work stopped: broken on purpose\n"));
}

TEST(SpawnDetached, WorkThatNeverStartedIsDoneAlready) {
  EXPECT_EQ(finished_now().wait_for(0s), std::future_status::ready);
}

}  // namespace
}  // namespace wl
