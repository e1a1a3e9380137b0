/*
 * Checks the Fd owner of a file descriptor on pipe ends: moving hands the descriptor on and
 * empties the source, destruction of the last owner closes it, taking ownership sets
 * close-on-exec, and release returns it without closing.
 */
#include "common/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace wl {
namespace {

// F_GETFD fails on a closed descriptor, so this tells open from closed without changing anything.
bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, ClosesOnDestructionAndMovesOwnership) {
  int raw[2];
  ASSERT_EQ(pipe(raw), 0);
  {
    Fd a(raw[0]);
    Fd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_TRUE(is_open(raw[0]));
    Fd c;
    c = std::move(b);
    EXPECT_TRUE(is_open(raw[0]));
  }
  EXPECT_FALSE(is_open(raw[0]));
  close(raw[1]);
}

TEST(Fd, MakesEveryOwnedDescriptorCloseOnExec) {
  int raw[2];
  ASSERT_EQ(pipe(raw), 0);  // deliberately without O_CLOEXEC
  Fd r(raw[0]), w(raw[1]);
  EXPECT_TRUE(fcntl(r.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(w.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(Fd, ReleaseGivesUpOwnership) {
  int raw[2];
  ASSERT_EQ(pipe2(raw, O_CLOEXEC), 0);
  int kept;
  {
    Fd r(raw[0]);
    kept = r.release();
  }
  EXPECT_TRUE(is_open(kept));
  close(kept);
  close(raw[1]);
}

}  // namespace
}  // namespace wl
