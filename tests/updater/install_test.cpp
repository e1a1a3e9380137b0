// Putting the program's files in place, in a scratch copy of an installed
// layout (bin/ and lib/wakelantern/): all or nothing, never writing into an
// old file.

#include "updater/install.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/program_file.h"
#include "common/program_files.h"
#include "common/scratch.h"
#include "common/watchdog.h"
#include "first_start/record.h"
#include "updater/release.h"

namespace wl::updater {
namespace {

using ::testing::HasSubstr;
using wl::test::listing;
using wl::test::Locked;
using wl::test::names_beside;
using wl::test::read_file;
using wl::test::run;
using wl::test::ScratchDir;
using wl::test::shell_quoted;
using wl::test::write_file;

// The calls of an install, but a new executable that always starts: the
// stand-ins here are no programs. answers_version has tests of its own.
FileOps ops() {
  FileOps ops;
  ops.starts = [](const std::string&) { return Result<void>(); };
  return ops;
}

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    run("mkdir -p " + shell_quoted(bin()) + " " + shell_quoted(lib()) + " " + shell_quoted(dpkg()));
    targets_[kExecutable] = bin() + "/wakelantern";
    targets_[kDesktopModule] = lib() + "/wakelantern-desktop.so";
    targets_[kAwakeModule] = lib() + "/wakelantern-awake.so";
    targets_[kWebviewModule] = lib() + "/wakelantern-webview.so";
    for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
      old_[i] = "old " + std::string(kProgramFileNames[i]);
      new_[i] = test::program_file_of(
          test::build_numbered(2),
          "new " + std::string(kProgramFileNames[i]) + std::string(5000, '\x7f'));
      write_file(targets_[i], old_[i]);
      ::chmod(targets_[i].c_str(), 0700);
    }
  }

  std::string bin() const { return dir_ / "bin"; }
  std::string lib() const { return dir_ / "lib/wakelantern"; }
  std::string dpkg() const { return dir_ / "dpkg-info"; }

  std::string record() const { return dir_ / "first-start.json"; }

  Result<Installed> replace(const FileOps& with = ops()) {
    return replace_program(targets_, new_, dpkg(), FirstStart{"0.4.0", record()}, gate_, with);
  }

  // An install that changed nothing leaves no record of a first start.
  void expect_untouched() {
    EXPECT_FALSE(std::filesystem::exists(record()));
    for (std::size_t i = 0; i < kProgramFileNames.size(); ++i)
      EXPECT_EQ(read_file(targets_[i]), old_[i]) << targets_[i];
    EXPECT_THAT(names_beside(bin()), ::testing::ElementsAre("wakelantern"));
    EXPECT_THAT(names_beside(lib()),
                ::testing::ElementsAre("wakelantern-awake.so", "wakelantern-desktop.so",
                                       "wakelantern-webview.so"));
  }

  ScratchDir dir_;
  ProgramFiles targets_;
  ProgramFiles old_;
  ProgramFiles new_;
  ExitGate gate_;
};

TEST_F(InstallTest, ReplacesAllFourWithoutWritingIntoTheOldFiles) {
  // A running program holds its files open; what it reads must not change.
  Fd running(::open(targets_[kExecutable].c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(running);

  auto done = replace();
  ASSERT_TRUE(done) << done.error();
  for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
    EXPECT_EQ(read_file(targets_[i]), new_[i]);
    struct stat st {};
    ASSERT_EQ(::stat(targets_[i].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  char buf[64] = {};
  ASSERT_GT(::pread(running.get(), buf, sizeof buf, 0), 0);
  EXPECT_EQ(std::string(buf), old_[kExecutable]);
  // Nothing staged is left beside them; the old files stay under their
  // second names until the new program has started.
  EXPECT_EQ(done->targets, targets_);
  for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
    EXPECT_EQ(fs::parent_of(done->old[i]), fs::parent_of(targets_[i]));
    EXPECT_EQ(leftover_of(fs::name_of(done->old[i]), kProgramFileNames[i]), ::getpid());
    EXPECT_EQ(read_file(done->old[i]), old_[i]);
  }
  EXPECT_EQ(names_beside(bin()).size(), 2u);
  EXPECT_EQ(names_beside(lib()).size(), 6u);
}

// Whatever ends the installing process once a file has been renamed, the
// next start finds the record of its first start.
TEST_F(InstallTest, TheFirstStartIsRecordedBeforeTheFirstRename) {
  ASSERT_EQ(::unlink(targets_[kWebviewModule].c_str()), 0);  // the install adds it
  std::optional<first_start::Pending> at_first_rename;
  FileOps watching = ops();
  watching.rename = [&](const char* from, const char* to) {
    if (!at_first_rename) {
      auto text = fs::read_plain_file(record());
      at_first_rename = first_start::pending_for(text.value_or(""), targets_);
      EXPECT_TRUE(at_first_rename) << text.value_or("no record");
      for (std::size_t i = 0; at_first_rename && i < kProgramFileNames.size(); ++i) {
        if (!at_first_rename->old[i].empty()) {
          EXPECT_EQ(read_file(at_first_rename->old[i]), old_[i]);
        }
      }
    }
    return ::rename(from, to);
  };
  auto done = replace(watching);
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(at_first_rename);
  EXPECT_EQ(*at_first_rename,
            first_start::pending_record("0.4.0", test::build_numbered(2), targets_, done->old));
  EXPECT_EQ(done->old[kWebviewModule], "");
  EXPECT_EQ(done->version, "0.4.0");
  EXPECT_EQ(done->pending, record());
  // It stays for the new files' first start, and is this user's alone.
  EXPECT_EQ(first_start::pending_for(read_file(record()), targets_), at_first_rename);
  struct stat st {};
  ASSERT_EQ(::stat(record().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A version whose first start failed is installed again only on request:
// then it is watched anew, not taken for the undo of the failed one.
TEST_F(InstallTest, AnInstallOfAVersionThatFailedBeforeForgetsItsFailure) {
  const std::string failed = dir_ / "failed-update.json";
  struct Case {
    std::string recorded;
    bool kept;
  };
  const Case cases[] = {{"0.4.0", false}, {"0.3.9", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    write_file(failed, first_start::failed_record(c.recorded));
    auto done = replace();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(std::filesystem::exists(failed), c.kept);
    ASSERT_TRUE(put_back(*done));
    ::unlink(record().c_str());
  }
}

TEST_F(InstallTest, AMissingModuleIsAdded) {
  ASSERT_EQ(::unlink(targets_[kAwakeModule].c_str()), 0);
  ASSERT_TRUE(replace());
  EXPECT_EQ(read_file(targets_[kAwakeModule]), new_[kAwakeModule]);
}

TEST_F(InstallTest, RefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<void>()> arrange;  // undone when dropped
    std::string error;
  };
  const Case cases[] = {
      {"a file of a system package",
       [&] {
         write_file(dpkg() + "/wakelantern:amd64.list",
                    "/.\n" + bin() + "\n" + targets_[kExecutable] + "\n");
         return std::shared_ptr<void>(
             nullptr, [&](void*) { ::unlink((dpkg() + "/wakelantern:amd64.list").c_str()); });
       },
       targets_[kExecutable] + " belongs to the system package wakelantern:amd64"},
      {"a folder the user cannot change", [&] { return std::make_shared<Locked>(bin(), "i"); },
       bin() + " cannot be changed by this user"},
      {"a target that is a folder",
       [&] {
         ::unlink(targets_[kAwakeModule].c_str());
         ::mkdir(targets_[kAwakeModule].c_str(), 0755);
         return std::shared_ptr<void>(nullptr, [&](void*) {
           ::rmdir(targets_[kAwakeModule].c_str());
           write_file(targets_[kAwakeModule], old_[kAwakeModule]);
         });
       },
       targets_[kAwakeModule] + " is not a plain file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto undo = c.arrange();
      auto done = replace();
      ASSERT_FALSE(done);
      EXPECT_THAT(done.error(), HasSubstr(c.error));
    }
    expect_untouched();
  }
}

// Found out on the staged files, before any old file has a second name.
TEST_F(InstallTest, APackageFromTwoBuildsOrWithoutAProgramIsRefusedBeforeAnyRename) {
  struct Case {
    const char* what;
    ProgramFile file;
    std::string contents;
    FileOps ops;
    std::string error;
  };
  FileOps not_starting = ops();
  not_starting.starts = [](const std::string&) -> Result<void> {
    return fail("--version exited with 1");
  };
  const Case cases[] = {
      {"a module of another build", kAwakeModule,
       test::program_file_of(test::build_numbered(3), "another"), ops(),
       "the new wakelantern-desktop.so and wakelantern-awake.so come from different builds"},
      {"an executable that is not a program", kExecutable, "not a program\n", ops(),
       "the new wakelantern carries no build identity"},
      {"a module without an identity", kWebviewModule,
       "\x7f"
       "ELF but not ours",
       ops(), "the new wakelantern-webview.so carries no build identity"},
      {"an executable that does not start", kExecutable, new_[kExecutable], not_starting,
       "the new program does not start: --version exited with 1"},
  };
  const ProgramFiles good = new_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    new_ = good;
    new_[c.file] = c.contents;
    auto done = replace(c.ops);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    expect_untouched();
  }
}

// The real check, on real programs: the build's own executable and scripts
// standing in for others.
TEST(AnswersVersion, ExitsWithZeroAfterALineThatNamesTheProgram) {
  ScratchDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  };
  // A second for the two that never end; a minute for the others, which
  // may start slowly on a busy machine (a sanitizer's build of the program).
  constexpr std::chrono::seconds kShort(1);
  constexpr std::chrono::seconds kLong(60);
  struct Case {
    std::string executable;
    std::string error;  // empty: it answers
    std::chrono::seconds limit = kLong;
  };
  const Case cases[] = {
      {std::string(::getenv("WL_BUILD_DIR")) + "/wakelantern", ""},
      {script("second-line", "echo starting; echo 'wakelantern 9.9.9'"), ""},
      {script("fails", "echo 'wakelantern 9.9.9'; exit 1"), "--version exited with 1"},
      {script("another", "echo 'otherprogram 1.0'"),
       "--version printed no line that begins with \"wakelantern \""},
      {script("no-space", "echo 'wakelantern-9'"),
       "--version printed no line that begins with \"wakelantern \""},
      {script("killed", "kill -KILL $$"), "--version was ended by signal 9"},
      // Started as a launch starts a program: SIGTERM is not ignored.
      {script("terminated", "echo 'wakelantern 9.9.9'; kill -TERM $$; exit 0"),
       "--version was ended by signal 15"},
      {script("hangs", "echo 'wakelantern 9.9.9'; exec sleep 60"),
       "--version did not end within 1 s", kShort},
      {script("closes-and-hangs", "exec >&-; exec sleep 60"), "--version did not end within 1 s",
       kShort},
      {dir / "missing", "it cannot be run: No such file or directory"},
  };
  // What a library of the running program leaves behind must not matter.
  const sighandler_t before = ::signal(SIGTERM, SIG_IGN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    auto answered = answers_version(c.executable, c.limit);
    if (c.error.empty()) {
      EXPECT_TRUE(answered) << answered.error();
    } else {
      ASSERT_FALSE(answered);
      EXPECT_EQ(answered.error(), c.error);
    }
  }
  ::signal(SIGTERM, before);
}

TEST_F(InstallTest, TheOldProgramComesBackWhileAnotherProcessHoldsTheLock) {
  auto done = replace();
  ASSERT_TRUE(done) << done.error();
  test::LockHolder holder(test::program_lock_of(targets_[kExecutable]));
  ASSERT_TRUE(holder.held());
  FileOps impatient = ops();
  impatient.lock_wait = std::chrono::milliseconds(200);
  auto back = put_back(*done, impatient);
  ASSERT_TRUE(back) << back.error();
  for (std::size_t i = 0; i < kProgramFileNames.size(); ++i)
    EXPECT_EQ(read_file(targets_[i]), old_[i]);
}

// Another user can open the folders and lock them, but not the lock file.
TEST_F(InstallTest, AnotherUsersLockOnTheFolderStallsNoInstall) {
  WL_REQUIRE_ROOT("a process of another user");
  test::Watchdog watchdog(std::chrono::seconds(120), "an install behind another user's lock");
  test::LockHolder locked_bin(test::folder_lock_of_another_user(bin()));
  test::LockHolder locked_lib(test::folder_lock_of_another_user(lib()));
  ASSERT_TRUE(locked_bin.held() && locked_lib.held());
  auto done = replace();
  ASSERT_TRUE(done) << done.error();
  for (std::size_t i = 0; i < kProgramFileNames.size(); ++i)
    EXPECT_EQ(read_file(targets_[i]), new_[i]);
}

TEST_F(InstallTest, AFailedRenamePutsTheOldFilesBack) {
  WL_REQUIRE_ROOT("an append-only folder needs CAP_LINUX_IMMUTABLE");
  // New files can be made in bin/, but none there replaced: the modules are
  // in place by the time the executable fails.
  {
    Locked append_only(bin(), "a");
    auto done = replace();
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error(), HasSubstr("cannot replace " + targets_[kExecutable]));
    EXPECT_THAT(done.error(), ::testing::Not(HasSubstr("could not be put back")));
    for (std::size_t i = 0; i < kProgramFileNames.size(); ++i)
      EXPECT_EQ(read_file(targets_[i]), old_[i]);
    EXPECT_THAT(names_beside(lib()),
                ::testing::ElementsAre("wakelantern-awake.so", "wakelantern-desktop.so",
                                       "wakelantern-webview.so"));
  }
  // What the append-only folder kept from removal is litter, not the program.
  for (const auto& name : names_beside(bin()))
    if (name != "wakelantern") ::unlink((bin() + "/" + name).c_str());
  expect_untouched();
}

// A rename that fails as the test says: on the way in (a staged file to its
// target) or on the way back (an old file to its target).
FileOps failing_rename(std::function<bool(const std::string& to, bool back)> fails) {
  FileOps ops = updater::ops();
  ops.rename = [fails = std::move(fails)](const char* from, const char* to) {
    const bool back = std::string_view(from).find(".old-") != std::string_view::npos;
    if (fails(to, back)) {
      errno = EIO;
      return -1;
    }
    return ::rename(from, to);
  };
  return ops;
}

TEST_F(InstallTest, AnOldFileThatCannotBePutBackIsKeptAndNamed) {
  auto done = replace(failing_rename([&](const std::string& to, bool back) {
    return back ? to == targets_[kDesktopModule] : to == targets_[kExecutable];
  }));
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error(),
              ::testing::StartsWith("cannot replace " + targets_[kExecutable] +
                                    ": Input/output error; " + targets_[kDesktopModule] +
                                    " could not be put back: Input/output error; "
                                    "the old file is kept as " +
                                    lib() + "/"));
  const std::string kept = done.error().substr(done.error().rfind(' ') + 1);
  EXPECT_EQ(read_file(kept), old_[kDesktopModule]);
  EXPECT_EQ(read_file(targets_[kDesktopModule]), new_[kDesktopModule]);
  for (ProgramFile f : {kAwakeModule, kWebviewModule, kExecutable})
    EXPECT_EQ(read_file(targets_[f]), old_[f]);
  // Nothing else is left beside them.
  EXPECT_THAT(names_beside(bin()), ::testing::ElementsAre("wakelantern"));
  EXPECT_THAT(names_beside(lib()),
              ::testing::ElementsAre(fs::name_of(kept), "wakelantern-awake.so",
                                     "wakelantern-desktop.so", "wakelantern-webview.so"));
}

// A rename fails, and the roll-back cannot remove a module the update
// added: the record of the first start stays, for it alone tells the old
// program's next start that the module is the update's to remove.
TEST_F(InstallTest, AnAddedModuleTheRollBackCannotRemoveKeepsTheRecord) {
  ASSERT_EQ(::unlink(targets_[kWebviewModule].c_str()), 0);  // the install adds it
  FileOps stuck = failing_rename(
      [&](const std::string& to, bool back) { return !back && to == targets_[kExecutable]; });
  stuck.remove = [&](const char* path) {
    if (path == targets_[kWebviewModule]) {
      errno = EBUSY;
      return -1;
    }
    return ::unlink(path);
  };
  auto done = replace(stuck);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error(), HasSubstr(targets_[kWebviewModule] +
                                      " could not be put back: Device or resource busy"));
  auto recorded = first_start::pending_for(read_file(record()), targets_);
  ASSERT_TRUE(recorded) << "the record went with the module still there";
  EXPECT_EQ(recorded->old[kWebviewModule], "");
  for (ProgramFile f : {kDesktopModule, kAwakeModule, kExecutable})
    EXPECT_EQ(read_file(targets_[f]), old_[f]);
  EXPECT_EQ(read_file(targets_[kWebviewModule]), new_[kWebviewModule]);
  EXPECT_EQ(recorded->build, first_start::build_text(test::build_numbered(2)));

  // A roll-back that leaves nothing of the update takes the record with it.
  ::unlink(targets_[kWebviewModule].c_str());
  ::unlink(record().c_str());
  done = replace(failing_rename(
      [&](const std::string& to, bool back) { return !back && to == targets_[kExecutable]; }));
  ASSERT_FALSE(done);
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_FALSE(std::filesystem::exists(targets_[kWebviewModule]));
}

TEST_F(InstallTest, PutBackRestoresTheOldProgramOrNamesWhatStayedNew) {
  ASSERT_EQ(::unlink(targets_[kAwakeModule].c_str()), 0);  // the install adds it
  auto done = replace();
  ASSERT_TRUE(done) << done.error();
  auto back = put_back(*done);
  ASSERT_TRUE(back) << back.error();
  for (ProgramFile f : {kDesktopModule, kWebviewModule, kExecutable})
    EXPECT_EQ(read_file(targets_[f]), old_[f]);
  EXPECT_THAT(names_beside(bin()), ::testing::ElementsAre("wakelantern"));
  EXPECT_THAT(names_beside(lib()),
              ::testing::ElementsAre("wakelantern-desktop.so", "wakelantern-webview.so"));

  write_file(targets_[kAwakeModule], old_[kAwakeModule]);
  done = replace();
  ASSERT_TRUE(done) << done.error();
  back = put_back(*done, failing_rename([&](const std::string& to, bool) {
    return to == targets_[kExecutable];
  }));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), targets_[kExecutable] +
                              " could not be put back: Input/output error; the old file is kept "
                              "as " +
                              done->old[kExecutable]);
  EXPECT_EQ(read_file(done->old[kExecutable]), old_[kExecutable]);
  for (ProgramFile f : {kDesktopModule, kAwakeModule, kWebviewModule})
    EXPECT_EQ(read_file(targets_[f]), old_[f]);
}

TEST_F(InstallTest, ACrashBetweenTheRenamesIsUndoneAtTheNextStart) {
  const BuildId old_build = test::build_numbered(1);
  for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
    old_[i] = test::program_file_of(old_build, "old " + std::string(kProgramFileNames[i]));
    new_[i] = test::program_file_of(test::build_numbered(2), "new");
    write_file(targets_[i], old_[i]);
  }
  // The power goes once the modules are in place, before the executable is.
  const pid_t child = ::fork();
  if (child == 0) {
    (void)replace(failing_rename([&](const std::string& to, bool) {
      if (to == targets_[kExecutable]) ::_exit(0);
      return false;
    }));
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (ProgramFile f : {kDesktopModule, kAwakeModule, kWebviewModule})
    ASSERT_EQ(read_file(targets_[f]), new_[f]);

  // The old executable starts again: its own modules are put back first...
  auto settled = settle_program(targets_, old_build);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_TRUE(*settled);
  for (std::size_t i = 0; i < kProgramFileNames.size(); ++i)
    EXPECT_EQ(read_file(targets_[i]), old_[i]) << targets_[i];
  // ...the record of the new files' first start is not its own...
  const auto judged = first_start::judge_pending(read_file(record()), targets_, old_build, "0.4.0");
  EXPECT_EQ(judged.verdict, first_start::Judgement::Verdict::Stale);
  ::unlink(record().c_str());
  // ...and once it answers, what the install left goes.
  EXPECT_EQ(remove_leftovers(targets_), 2u);  // the staged executable and its old copy
  expect_untouched();
}

TEST_F(InstallTest, NothingIsPutInPlaceOnceTheProgramExits) {
  gate_.close();
  auto done = replace();
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error(), HasSubstr("exiting"));
  expect_untouched();
}

TEST(SystemPackages, ListedUnderEitherSpelling) {
  ScratchDir dir;
  write_file(dir / "coreutils.list", "/.\n/bin\n/bin/cat\n/usr/bin/env\n");
  write_file(dir / "libfoo1:amd64.list", "/usr/lib/x86_64-linux-gnu/libfoo.so.1\n");
  write_file(dir / "notes.md5sums", "/usr/local/bin/wakelantern\n");
  struct Case {
    const char* path;
    std::optional<std::string> package;
  };
  const Case cases[] = {
      {"/bin/cat", "coreutils"},
      {"/usr/bin/cat", "coreutils"},  // /bin is a link to /usr/bin
      {"/usr/bin/env", "coreutils"},
      {"/bin/env", "coreutils"},
      {"/lib/x86_64-linux-gnu/libfoo.so.1", "libfoo1:amd64"},
      {"/usr/local/bin/wakelantern", std::nullopt},  // only .list files count
      {"/usr/bin", std::nullopt},
      {"/bin/ca", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(system_package_of(c.path, dir.path()), c.package);
  }
  EXPECT_EQ(system_package_of("/bin/cat", dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace wl::updater
