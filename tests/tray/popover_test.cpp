// The popover's rules that need no window: the height bounds and the quiet
// time after a hide, on a clock the test moves.

#include "tray/popover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wl::tray {
namespace {

TEST(Popover, TheHeightStaysWithinItsBounds) {
  const std::pair<double, double> cases[] = {
      {50, 120},
      {119.5, 120},
      {120, 120},
      {299, 299},
      {300, 300},
      {720, 720},
      {720.5, 720},
      {1000, 720},
      {-40, 120},
      {0, 120},
      {std::numeric_limits<double>::infinity(), 720},
  };
  for (const auto& [asked, got] : cases) {
    SCOPED_TRACE(asked);
    EXPECT_EQ(clamp_popover_height(asked), got);
  }
}

TEST(Popover, AToggleRightAfterAHideDoesNothing) {
  HideStamp stamp;
  // Never hidden: every toggle counts, even at the clock's very start.
  EXPECT_FALSE(stamp.just_hidden(0));
  EXPECT_FALSE(stamp.just_hidden(100));

  stamp.hidden(10'000);
  struct Case {
    std::uint64_t now;
    bool quiet;
  };
  const Case cases[] = {
      {10'000, true},  // the click that took the focus away
      {10'100, true},  {10'249, true},  {10'250, false},
      {10'251, false}, {99'999, false}, {9'000, true},  // before the hide: counts as right after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(stamp.just_hidden(c.now), c.quiet);
  }

  // A later hide starts the quiet time again.
  stamp.hidden(20'000);
  EXPECT_TRUE(stamp.just_hidden(20'100));
  EXPECT_FALSE(stamp.just_hidden(20'300));
}

}  // namespace
}  // namespace wl::tray
