/*
 * Checks that run_with_stack runs its work on a thread other than the caller's, with a stack at
 * least the size asked for and under one more MiB. A size that cannot be had makes it return false
 * without running the work.
 */
#include "common/stack_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <limits>
#include <thread>

namespace wl {
namespace {

// Reads the stack size that the calling thread really got from its pthread attributes, not the
// size that was requested.
std::size_t own_stack_size() {
  pthread_attr_t attr;
  EXPECT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(StackThread, RunsOnAThreadOfItsOwnWithTheStackAskedFor) {
  // Not the default size, so that getting the default would show.
  for (std::size_t mib : {3u, 8u, 24u}) {
    SCOPED_TRACE(mib);
    std::size_t seen = 0;
    std::thread::id where;
    ASSERT_TRUE(run_with_stack(mib << 20, [&] {
      seen = own_stack_size();
      where = std::this_thread::get_id();
    }));
    EXPECT_NE(where, std::this_thread::get_id());
    // mib << 20 turns MiB into bytes, so 3 gives 3145728. The size may be rounded up, but not to 4
    // MiB.
    EXPECT_GE(seen, mib << 20);
    EXPECT_LT(seen, (mib + 1) << 20);
  }
}

TEST(StackThread, AStackThatCannotBeHadRunsNothing) {
  bool ran = false;
  EXPECT_FALSE(run_with_stack(std::numeric_limits<std::size_t>::max() / 2, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace wl
