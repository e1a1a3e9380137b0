/*
 * Checks that Result carries either a value or an error message, for an ordinary type, a move-only
 * type and void. half gives the first test both outcomes from one function.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wl {
namespace {

// Succeeds with n / 2 for even n and fails for odd n, since any odd n leaves a non-zero n % 2. For
// example, 8 gives 4 and 3 gives the message.
Result<int> half(int n) {
  if (n % 2) return fail("Odd numbers cannot be halved.");
  return n / 2;
}

TEST(Result, CarriesValueOrMessage) {
  auto good = half(8);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 4);

  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Odd numbers cannot be halved.");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, MovesOnlyTypesThrough) {
  auto make = []() -> Result<std::unique_ptr<int>> { return std::make_unique<int>(7); };
  auto r = make();
  ASSERT_TRUE(r);
  // Taking the value from an rvalue moves the unique_ptr out, which a move-only type needs.
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);
}

TEST(Result, VoidSuccessAndFailure) {
  Result<void> fine = ok();
  EXPECT_TRUE(fine);
  Result<void> broken = fail(std::string("Could not save settings: Permission denied"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Could not save settings: Permission denied");
}

}  // namespace
}  // namespace wl
