/*
 * Checks the string path helpers: parent_of and name_of split at the last slash, giving "/" as the
 * parent of a name at the root and "." for a bare name, and join puts exactly one slash between
 * base and rest unless the rest is absolute, which then replaces the base.
 */
#include "common/fs.h"

#include <gtest/gtest.h>

#include <string>

namespace wl::fs {
namespace {

TEST(PathParts, SplitAtTheLastSeparator) {
  struct Case {
    std::string path, parent, name;
  };
  const Case cases[] = {
      {"/usr/bin/wakelantern", "/usr/bin", "wakelantern"},
      {"/wakelantern", "/", "wakelantern"},
      {"wakelantern", ".", "wakelantern"},
      {"lib/x.so", "lib", "x.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parent_of(c.path), c.parent);
    EXPECT_EQ(name_of(c.path), c.name);
  }
}

TEST(PathJoin, OneSeparatorAndAnAbsoluteRestWins) {
  struct Case {
    std::string base, rest, want;
  };
  const Case cases[] = {
      {"/a", "b", "/a/b"},
      {"/a/", "b", "/a/b"},
      {"/", "b", "/b"},
      {"", "b", "b"},
      {"/a", "/etc/passwd", "/etc/passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.base, c.rest), c.want) << c.base << " + " << c.rest;
}

}  // namespace
}  // namespace wl::fs
