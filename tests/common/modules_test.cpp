/*
 * Checks load_entry_points, which loads a module and resolves each named symbol into its function
 * pointer. The pointers are written only when all are found, so a missing symbol or an unloadable
 * file leaves both null and gives an error whose start is compared.
 */
#include "common/modules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace wl {
namespace {

using ::testing::StartsWith;

TEST(EntryPoints, AllOrNone) {
  using Fn = void (*)();
  struct Case {
    const char* what;
    std::string file;
    const char* second;
    const char* error;  // its start; none when every entry point is found
  };
  const Case cases[] = {
      {"every entry point there", "wakelantern-awake.so", "wl_awake_release", nullptr},
      {"one missing", "wakelantern-awake.so", "wl_awake_nothing",
       "wakelantern-awake.so lacks its entry points"},
      {"no such module", "wakelantern-nothing.so", "wl_awake_release",
       "could not load wakelantern-nothing.so: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fn first = nullptr;
    Fn second = nullptr;
    auto found = load_entry_points(c.file, EntryPoint{"wl_awake_take", &first},
                                   EntryPoint{c.second, &second});
    if (c.error) {
      ASSERT_FALSE(found);
      // Only the start is matched because a load failure goes on with the loader's own reason.
      EXPECT_THAT(found.error(), StartsWith(c.error));
      // None is left half resolved.
      EXPECT_EQ(first, nullptr);
      EXPECT_EQ(second, nullptr);
    } else {
      ASSERT_TRUE(found) << found.error();
      EXPECT_NE(first, nullptr);
      EXPECT_NE(second, nullptr);
    }
  }
}

}  // namespace
}  // namespace wl
