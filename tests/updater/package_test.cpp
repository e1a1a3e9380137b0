// The update package: archives made by GNU tar, and what is refused.

#include "updater/package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "updater/release.h"

namespace wl::updater {
namespace {

using ::testing::HasSubstr;
using wl::test::make_tar;
using wl::test::run;
using wl::test::ScratchDir;
using wl::test::shell_quoted;
using wl::test::write_file;

// The four names a package must hold; kNames[2] is the empty file, which is the one named as
// missing below.
const std::vector<std::string> kNames = {"wakelantern", "wakelantern-desktop.so",
                                         "wakelantern-awake.so", "wakelantern-webview.so"};

class PackageTest : public ::testing::Test {
 protected:
  // Each test gets a fresh scratch folder with the four files, sized 1024 (two whole 512-byte
  // blocks), 705 (a partial last block, with a NUL byte inside), 0 (header only) and 512 (one
  // block).
  PackageTest() {
    run("mkdir " + shell_quoted(dir_ / "files"));
    // Sizes on and off the 512-byte blocks.
    write_file(files() + "/wakelantern", std::string(1024, 'e'));
    write_file(files() + "/wakelantern-desktop.so", std::string(700, 'd') + '\0' + "tail");
    write_file(files() + "/wakelantern-awake.so", "");
    write_file(files() + "/wakelantern-webview.so", std::string(512, 'w'));
  }
  std::string files() const { return dir_ / "files"; }
  // Each call writes a new out-N.tar, so archives made in one test never overwrite each other;
  // format is passed to tar --format.
  std::string tar(const std::vector<std::string>& names, const std::string& format = "ustar") {
    return make_tar(files(), names, dir_ / ("out-" + std::to_string(n_++) + ".tar"), format);
  }

  ScratchDir dir_;
  int n_ = 0;
};

TEST_F(PackageTest, TheFourFilesComeOutWhole) {
  // Any order in the archive.
  for (const auto& names :
       {kNames, std::vector<std::string>{kNames[2], kNames[3], kNames[0], kNames[1]}}) {
    auto files = unpack(tar(names));
    ASSERT_TRUE(files) << files.error();
    // The files are looked up by role constants, so the reordered archive must give the same
    // result.
    EXPECT_EQ((*files)[kExecutable], std::string(1024, 'e'));
    EXPECT_EQ((*files)[kDesktopModule], std::string(700, 'd') + '\0' + "tail");
    EXPECT_EQ((*files)[kAwakeModule], "");
    EXPECT_EQ((*files)[kWebviewModule], std::string(512, 'w'));
  }
}

// The extra file, folder and link exist only in this test's folder, so the other tests' archives
// hold just the four files.
TEST_F(PackageTest, AnythingButTheFourPlainFilesIsRefused) {
  write_file(files() + "/README", "extra");
  run("mkdir " + shell_quoted(files() + "/lib"));
  ASSERT_EQ(::symlink("wakelantern-desktop.so", (files() + "/link").c_str()), 0);
  const std::string good = tar(kNames);
  std::string bad_checksum = good;
  // Changing a name byte leaves the stored header checksum stale, so the header no longer counts
  // as POSIX tar.
  bad_checksum[0] = 'W';  // the name, so the checksum no longer fits
  // One archive's entries, then another whole archive after them.
  const std::string one_entry = tar({kNames[0]}).substr(0, 512 + 1024);

  struct Case {
    const char* what;
    std::string archive;
    const char* error;
  };
  // In the cut cases, 512 + 1024 + 512 + 1024 + 512 keeps the executable's header and data, the
  // desktop module's header and two padded blocks, and the awake module's header, losing the last
  // entry and the zero end blocks. good.size() - 100 is no multiple of 512, and 511 zeros plus "x"
  // make a nonzero block after the end mark.
  const Case cases[] = {
      {"GNU format", tar(kNames, "gnu"), "not a POSIX tar archive"},
      {"pax headers", tar(kNames, "pax"), "something other than a plain file"},
      {"an extra file", tar({kNames[0], kNames[1], kNames[2], kNames[3], "README"}),
       "not ours: README"},
      {"a folder", tar({kNames[0], kNames[1], kNames[2], kNames[3], "lib"}),
       "something other than a plain file"},
      {"a link", tar({kNames[0], kNames[1], kNames[2], kNames[3], "link"}),
       "something other than a plain file"},
      {"a file missing", tar({kNames[0], kNames[1]}), "has no wakelantern-awake.so"},
      {"a file twice", one_entry + good, "holds wakelantern twice"},
      {"a bad checksum", bad_checksum, "not a POSIX tar archive"},
      {"cut inside a file", good.substr(0, 1024), "is cut short"},
      {"cut off the end mark", good.substr(0, 512 + 1024 + 512 + 1024 + 512), "end-of-archive"},
      {"cut mid-block", good.substr(0, good.size() - 100), "not a tar archive"},
      {"bytes after the end", good + std::string(511, '\0') + "x", "end-of-archive"},
      {"empty", "", "end-of-archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto files = unpack(c.archive);
    ASSERT_FALSE(files);
    EXPECT_THAT(files.error(), HasSubstr(c.error));
  }
}

// Entries written as ./name carry that prefix in their tar names, and unpack refuses the first of
// them by its full name.
TEST_F(PackageTest, NamesWithAFolderAreRefused) {
  const std::string out = dir_ / "dotted.tar";
  run("tar --format=ustar -C " + shell_quoted(files()) + " -cf " + shell_quoted(out) +
      " ./wakelantern ./wakelantern-desktop.so ./wakelantern-awake.so");
  auto files = unpack(wl::test::read_file(out));
  ASSERT_FALSE(files);
  EXPECT_THAT(files.error(), HasSubstr("not ours: ./wakelantern"));
}

}  // namespace
}  // namespace wl::updater
