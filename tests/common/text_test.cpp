/*
 * Checks that format fills each {} from left to right with the next argument, ignores arguments
 * beyond the placeholders and leaves a {} with no argument as it is.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace wl {
namespace {

TEST(Format, FillsPlaceholdersInOrder) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {format("Unknown setting '{}'.", "Display"), "Unknown setting 'Display'."},
      {format("{}h {}m", 1193046u, pad2(8)), "1193046h 08m"},
      {format("{} exited with code {}", std::string("make"), -1), "make exited with code -1"},
      {format("no placeholder", 5), "no placeholder"},
      {format("{} and {}", "only one"), "only one and {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace wl
