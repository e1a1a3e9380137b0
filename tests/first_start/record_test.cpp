// What the support folder keeps of an update's first start.

#include "first_start/record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/scratch.h"

namespace wl::first_start {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::ScratchDir;
using test::write_file;

ProgramFiles program() {
  return {"/opt/w/lib/wakelantern-desktop.so", "/opt/w/lib/wakelantern-awake.so",
          "/opt/w/lib/wakelantern-webview.so", "/opt/w/bin/wakelantern"};
}

ProgramFiles old_copies() {
  return {"/opt/w/lib/.wakelantern-desktop.so.old-77-0",
          "/opt/w/lib/.wakelantern-awake.so.old-77-0", "", "/opt/w/bin/.wakelantern.old-77-0"};
}

TEST(PendingRecord, WrittenForAnInstallAtExitAndReadOnlyForTheSameFiles) {
  ScratchDir dir;
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", dir.path());
  auto saved = save_pending("0.4.0", program(), old_copies());
  ASSERT_TRUE(saved) << saved.error();
  const std::string text = read_file(dir / "app.marrowby.wakelantern/first-start.json");
  EXPECT_EQ(
      text,
      R"({"version":"0.4.0","files":["/opt/w/lib/wakelantern-desktop.so",)"
      R"("/opt/w/lib/wakelantern-awake.so","/opt/w/lib/wakelantern-webview.so",)"
      R"("/opt/w/bin/wakelantern"],"old":["/opt/w/lib/.wakelantern-desktop.so.old-77-0",)"
      R"("/opt/w/lib/.wakelantern-awake.so.old-77-0","","/opt/w/bin/.wakelantern.old-77-0"]})");
  auto read = pending_for(text, program());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "0.4.0");
  EXPECT_EQ(read->old[kExecutable], "/opt/w/bin/.wakelantern.old-77-0");

  // Anything else names files this start must not touch.
  const ProgramFiles files = program();
  const ProgramFiles olds = old_copies();
  auto with = [&](std::size_t file, const std::string& old) {
    ProgramFiles o = olds;
    o[file] = old;
    return json::encode(Pending{"0.4.0", {files.begin(), files.end()}, {o.begin(), o.end()}});
  };
  ProgramFiles elsewhere = files;
  elsewhere[kExecutable] = "/usr/local/bin/wakelantern";
  const std::string cases[] = {
      text.substr(0, text.size() - 1),  // cut short
      R"({"version":"0.4.0"})",
      json::encode(
          Pending{"0.4.0", {elsewhere.begin(), elsewhere.end()}, {olds.begin(), olds.end()}}),
      with(kExecutable, "/tmp/.wakelantern.old-77-0"),                 // not beside it
      with(kExecutable, "/opt/w/bin/.wakelantern.new-77-Ab12Cd"),      // a staged file
      with(kExecutable, "/opt/w/bin/.wakelantern-awake.so.old-77-0"),  // another file's
      with(kDesktopModule, "/opt/w/lib/wakelantern-desktop.so"),       // the file itself
      json::encode(Pending{"0.4.0", {files.begin(), files.end()}, {"", "", "", ""}}),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(pending_for(c, program()));
  }
}

TEST(FailedRecord, TheVersionAlone) {
  ScratchDir dir;
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", dir.path());
  EXPECT_FALSE(failed_version());
  EXPECT_EQ(failed_record("0.4.0"), R"({"version":"0.4.0"})");
  std::filesystem::create_directories(dir / "app.marrowby.wakelantern");
  write_file(dir / "app.marrowby.wakelantern/failed-update.json", failed_record("0.4.0"));
  EXPECT_EQ(failed_version(), "0.4.0");
  write_file(dir / "app.marrowby.wakelantern/failed-update.json", "not a record");
  EXPECT_FALSE(failed_version());
}

}  // namespace
}  // namespace wl::first_start
