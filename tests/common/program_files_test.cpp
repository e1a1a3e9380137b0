// The program's files: the build identity each carries, the traces an
// install leaves beside them, the entry's repair of a mixed set and the
// removal of leftovers, over stand-in files in a scratch installed layout.

#include "common/program_files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/build_id.h"
#include "common/program_file.h"
#include "common/scratch.h"
#include "common/watchdog.h"

namespace wl {
namespace {

using test::build_numbered;
using test::listing;
using test::names_beside;
using test::program_file_of;
using test::read_file;
using test::ScratchDir;
using test::write_file;
using ::testing::ElementsAre;

// A process id that no process has any more.
pid_t gone_pid() {
  // The child exits at once and is reaped, so its id no longer belongs to any process, unless a
  // later fork reuses it.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(BuildOf, ReadsTheNoteWithoutLoadingTheFile) {
  ScratchDir dir;
  // The test needs WL_BUILD_DIR set to the folder holding the built executable and modules.
  const std::string build = ::getenv("WL_BUILD_DIR");
  write_file(dir / "seven", program_file_of(build_numbered(7), "tail"));
  write_file(dir / "text", "#!/bin/sh\n");
  // Cut to 100 bytes, the file ends inside its program header, before the note, so it must read as
  // carrying no identity rather than as an error.
  write_file(dir / "short", program_file_of(build_numbered(7), "").substr(0, 100));
  struct Case {
    std::string path;
    std::optional<BuildId> build;
  };
  // A file that is not ELF, not ours or too short gives success with no identity; only a file that
  // cannot be opened is an error, as the missing case below checks.
  const Case cases[] = {
      {build + "/wakelantern", own_build()},
      {build + "/wakelantern-desktop.so", own_build()},
      {build + "/wakelantern-awake.so", own_build()},
      {build + "/wakelantern-webview.so", own_build()},
      {dir / "seven", build_numbered(7)},
      {"/bin/sh", std::nullopt},  // an ELF file, but not ours
      {dir / "text", std::nullopt},
      {dir / "short", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = build_of(c.path);
    // Success is required in every row; the optional inside tells whether an identity was found.
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.build);
  }
  auto missing = build_of(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoError::Kind::NotFound);
}

TEST(Leftovers, OnlyTheNamesAnInstallGives) {
  struct Case {
    const char* name;
    std::optional<pid_t> owner;
  };
  // A leftover is a dot, the program file's name, .new or .old, a dash, a decimal pid, a dash and
  // a non-empty suffix; the pid is the owner, so .wakelantern.old-77-12 gives 77 and a missing
  // part or other word gives none.
  const Case cases[] = {
      {".wakelantern.new-1234-a1B2c3", 1234},
      {".wakelantern.old-1234-0", 1234},
      {".wakelantern.old-77-12", 77},
      {".wakelantern-awake.so.old-1234-0", std::nullopt},  // another file's
      {"wakelantern.old-1234-0", std::nullopt},
      {".wakelantern.old-1234-", std::nullopt},
      {".wakelantern.old-1234", std::nullopt},
      {".wakelantern.old--1-0", std::nullopt},
      {".wakelantern.old-x-0", std::nullopt},
      {".wakelantern.bak-1234-0", std::nullopt},
      {".wakelantern", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leftover_of(c.name, "wakelantern"), c.owner);
  }
  // The names staged_template and old_copy_stem make for this process, with a counter appended to
  // the stem, must count as this process's leftovers, keeping the writer and the reader of these
  // names in step.
  const std::string target = "/opt/w/bin/wakelantern";
  EXPECT_EQ(leftover_of(std::filesystem::path(staged_template(target)).filename().string(),
                        "wakelantern"),
            ::getpid());
  EXPECT_EQ(leftover_of(std::filesystem::path(old_copy_stem(target) + "3").filename().string(),
                        "wakelantern"),
            ::getpid());
}

// Identities of repeated bytes: build 1 is the running build, build 2 a newer one.
const BuildId kOwn = build_numbered(1);
const BuildId kNew = build_numbered(2);

// A new file at `path`, as an install puts it there: an old one's other
// names keep the old bytes.
void put(const std::string& path, const BuildId& build, const std::string& tail) {
  // Writing under a temporary name and renaming replaces the directory entry, so a hard link made
  // earlier by keep_old still holds the old bytes, as after an install.
  write_file(path + ".put", program_file_of(build, tail));
  std::filesystem::rename(path + ".put", path);
}

// An installed layout of build 1: bin/ and lib/wakelantern/.
struct Layout {
  // Every file gets build 1 with its own name as tail, so each file's bytes differ and a test can
  // tell which file ended where; the executable goes in bin/, the rest in lib/wakelantern/.
  Layout() {
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "lib/wakelantern");
    for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
      const std::string name(kProgramFileNames[i]);
      files[i] = i == kExecutable ? dir / ("bin/" + name) : dir / ("lib/wakelantern/" + name);
      put(files[i], kOwn, name);
    }
  }

  // A file beside the program file `file`.
  std::string beside(ProgramFile file, const std::string& name) const {
    return std::filesystem::path(files[file]).parent_path() / name;
  }
  // What a test compares: every file's bytes and every name in both folders.
  std::string contents() const {
    // Any change to a file's bytes or any name added or removed in either folder changes this
    // string; the lock file is left out because taking the lock creates it.
    std::string all;
    for (const auto& f : files) all += read_file(f) + "|";
    for (const auto& folder : {dir / "bin", dir / "lib/wakelantern"})
      for (const auto& name : names_beside(folder)) all += name + "|";
    return all;
  }

  ScratchDir dir;
  // Indexed by the ProgramFile values, kExecutable among them.
  ProgramFiles files;
};

// Keeps the old file under an install's second name; a later `put` at the
// target leaves it alone.
void keep_old(const Layout& l, ProgramFile file, const std::string& name) {
  // A hard link shares the inode, so after a later put renames over the target this name still
  // holds the old bytes.
  ASSERT_EQ(::link(l.files[file].c_str(), l.beside(file, name).c_str()), 0);
}

// With every present file of build 1, settle_program returns false and changes nothing, even with
// a module missing and an old copy beside another.
TEST(SettleProgram, AConsistentSetIsLeftAlone) {
  Layout l;
  ::unlink(l.files[kWebviewModule].c_str());  // a missing module is the loader's business
  keep_old(l, kAwakeModule, ".wakelantern-awake.so.old-99-0");
  const std::string before = l.contents();
  auto settled = settle_program(l.files, kOwn);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_FALSE(*settled);
  EXPECT_EQ(l.contents(), before);
}

// A file of another build is replaced by an old copy of the running build found beside it, and the
// result is true; copies of other builds are passed over.
TEST(SettleProgram, AMixedSetIsPutBackFromThisBuildsOldCopies) {
  struct Case {
    const char* what;
    std::function<void(Layout&)> arrange;
  };
  const Case cases[] = {
      {"new modules beside the old executable",
       [](Layout& l) {
         for (ProgramFile m : {kDesktopModule, kAwakeModule}) {
           const std::string name(kProgramFileNames[m]);
           // An old copy of yet another build is no help.
           put(l.beside(m, "." + name + ".old-98-0"), build_numbered(3), "third");
           keep_old(l, m, "." + name + ".old-99-0");
           put(l.files[m], kNew, "new");
         }
       }},
      {"a module that carries no identity",
       [](Layout& l) {
         keep_old(l, kWebviewModule, ".wakelantern-webview.so.old-99-0");
         write_file(l.files[kWebviewModule] + ".put", "not ours");
         std::filesystem::rename(l.files[kWebviewModule] + ".put", l.files[kWebviewModule]);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    // A fresh layout of build 1 gives the bytes each file must have again after the repair.
    const Layout original;
    c.arrange(l);
    auto settled = settle_program(l.files, kOwn);
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_TRUE(*settled);
    for (std::size_t i = 0; i < kProgramFileNames.size(); ++i)
      EXPECT_EQ(read_file(l.files[i]), read_file(original.files[i])) << l.files[i];
    // The old copies put back are gone; the third build's stays.
    for (const auto& name : listing(l.dir / "lib/wakelantern"))
      EXPECT_EQ(name.find(".old-99-"), std::string::npos) << name;
  }
}

// An install, or its undo, cut short may leave a module that the update
// added where there was none: no old copy can take its place, and the
// record of the update's first start names it and its build.
TEST(SettleProgram, AModuleThatAnUnfinishedUpdateAddedIsRemoved) {
  // An added module is removed only when the record names the same file, even through bin/.., with
  // the build it carries now; another build, no record or a link in its place is refused, leaving
  // everything as arranged.
  struct Case {
    const char* what;
    std::function<void(Layout&)> arrange;
    std::function<std::vector<AddedFile>(const Layout&)> added;
    bool removed;
  };
  const auto webview_added = [](const BuildId& build, const std::string& modules) {
    return [build, modules](const Layout& l) {
      return std::vector<AddedFile>{
          {l.dir / (modules + std::string(kProgramFileNames[kWebviewModule])), build}};
    };
  };
  // Replaces the module with a build 2 file and no old copy beside it, as if the update had added
  // it.
  const auto new_webview = [](Layout& l) {
    ::unlink(l.files[kWebviewModule].c_str());
    put(l.files[kWebviewModule], kNew, "new");
  };
  const Case cases[] = {
      {"named with its build", new_webview, webview_added(kNew, "lib/wakelantern/"), true},
      {"named through bin/..", new_webview, webview_added(kNew, "bin/../lib/wakelantern/"), true},
      {"named with yet another build", new_webview,
       webview_added(build_numbered(3), "lib/wakelantern/"), false},
      {"not named", new_webview, [](const Layout&) { return std::vector<AddedFile>{}; }, false},
      {"a link to a file of that build in its place",
       [](Layout& l) {
         std::filesystem::create_directories(l.dir / "elsewhere");
         put(l.dir / "elsewhere/webview.so", kNew, "new");
         ::unlink(l.files[kWebviewModule].c_str());
         std::filesystem::create_symlink(l.dir / "elsewhere/webview.so", l.files[kWebviewModule]);
       },
       webview_added(kNew, "lib/wakelantern/"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    const Layout original;
    c.arrange(l);
    const std::string before = l.contents();
    ::testing::internal::CaptureStderr();
    // The record of added files comes through a callable that builds it from this layout.
    auto settled = settle_program(l.files, kOwn, [&] { return c.added(l); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Every refusal must leave the layout exactly as before.
    if (!c.removed) {
      ASSERT_FALSE(settled);
      EXPECT_EQ(l.contents(), before);
      continue;
    }
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_TRUE(*settled);
    EXPECT_FALSE(std::filesystem::exists(l.files[kWebviewModule]));
    for (ProgramFile file : {kDesktopModule, kAwakeModule, kExecutable})
      EXPECT_EQ(read_file(l.files[file]), read_file(original.files[file]));
    // The removal is logged on standard error with the file's path and the reason.
    EXPECT_THAT(log, ::testing::HasSubstr("removed " + l.files[kWebviewModule] +
                                          ": the update that added it did not finish\n"));
  }
}

TEST(SettleProgram, RefusedWithOneSentenceAndNothingTouched) {
  struct Case {
    const char* what;
    std::function<void(Layout&)> arrange;
    std::function<std::string(const Layout&)> error;
  };
  const auto not_finished = [](const Layout& l) {
    return "The file " + l.files[kDesktopModule] +
           " is from another version of Wakelantern, so an update did not finish; install "
           "Wakelantern again.";
  };
  std::vector<Case> cases = {
      {"no old copy of this build",
       [](Layout& l) {
         // The only old copy is of build 3, so nothing of the running build can be put back.
         put(l.beside(kDesktopModule, ".wakelantern-desktop.so.old-98-0"), build_numbered(3),
             "third");
         put(l.files[kDesktopModule], kNew, "new");
       },
       not_finished},
      // Renamed into the module's place, the link would stay a link, to
      // wherever it points.
      {"a link named like an old copy, to a copy of this build",
       [](Layout& l) {
         std::filesystem::create_directories(l.dir / "elsewhere");
         put(l.dir / "elsewhere/desktop.so", kOwn, "wakelantern-desktop.so");
         // The link has an old copy's name and leads to a build 1 file, yet it must not be used.
         std::filesystem::create_symlink(
             l.dir / "elsewhere/desktop.so",
             l.beside(kDesktopModule, ".wakelantern-desktop.so.old-99-0"));
         put(l.files[kDesktopModule], kNew, "new");
       },
       not_finished},
      {"the executable was replaced while this one started",
       [](Layout& l) {
         // With every file, the executable too, of the new build, it is the executable that
         // changed under this process, so the error asks for a restart rather than a reinstall.
         for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
           keep_old(l, ProgramFile(i), "." + std::string(kProgramFileNames[i]) + ".old-99-0");
           put(l.files[i], kNew, "new");
         }
       },
       [](const Layout&) {
         return std::string("Wakelantern was updated while it started; start it again.");
       }},
  };
  // Giving a file to another user needs chown, so this case runs only as root; an old copy this
  // user does not own must not be used.
  if (::geteuid() == 0)
    cases.push_back({"an old copy of this build that another user owns",
                     [](Layout& l) {
                       const std::string copy =
                           l.beside(kDesktopModule, ".wakelantern-desktop.so.old-99-0");
                       put(copy, kOwn, "wakelantern-desktop.so");
                       ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
                       put(l.files[kDesktopModule], kNew, "new");
                     },
                     not_finished});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    c.arrange(l);
    const std::string before = l.contents();
    auto settled = settle_program(l.files, kOwn);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error(), c.error(l));
    EXPECT_EQ(l.contents(), before);
  }
}

// Leftovers whose owner pid is gone or is this process are removed; the old copy owned by a living
// process and names that only look alike stay, so three of the four go.
TEST(RemoveLeftovers, AllButTheOldFilesOfAnotherRunningInstall) {
  Layout l;
  const std::string dead = std::to_string(gone_pid());
  const std::string me = std::to_string(::getpid());
  // The parent process is alive throughout, playing a running install that still owns its copy.
  const std::string living = std::to_string(::getppid());
  write_file(l.beside(kExecutable, ".wakelantern.new-" + dead + "-Ab12Cd"), "staged");
  keep_old(l, kExecutable, ".wakelantern.old-" + dead + "-0");
  keep_old(l, kDesktopModule, ".wakelantern-desktop.so.old-" + me + "-0");
  keep_old(l, kAwakeModule, ".wakelantern-awake.so.old-" + living + "-0");
  write_file(l.beside(kExecutable, ".wakelantern.conf"), "not ours");
  write_file(l.beside(kExecutable, "wakelantern-old"), "not ours");

  EXPECT_EQ(remove_leftovers(l.files), 3u);
  EXPECT_THAT(names_beside(l.dir / "bin"),
              ElementsAre(".wakelantern.conf", "wakelantern", "wakelantern-old"));
  EXPECT_THAT(names_beside(l.dir / "lib/wakelantern"),
              ElementsAre(".wakelantern-awake.so.old-" + living + "-0", "wakelantern-awake.so",
                          "wakelantern-desktop.so", "wakelantern-webview.so"));
}

// While another process holds the program lock nothing is removed; once the holder is killed and
// its lock released, the dead pid's copy goes.
TEST(RemoveLeftovers, NotWhileAnotherProcessChangesTheProgram) {
  Layout l;
  const std::string dead = std::to_string(gone_pid());
  keep_old(l, kExecutable, ".wakelantern.old-" + dead + "-0");
  // The lock is another process's: a lock of our own would not stop us.
  {
    test::LockHolder holder(test::program_lock_of(l.files[kExecutable]));
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(remove_leftovers(l.files), 0u);
  }
  EXPECT_EQ(remove_leftovers(l.files), 1u);
}

// The lock file is .wakelantern.lock beside the executable, made as a regular file with mode 0600.
TEST(ProgramLock, APrivateFileBesideTheExecutable) {
  Layout l;
  const std::string lock_file = l.beside(kExecutable, ".wakelantern.lock");
  EXPECT_EQ(program_lock_path(l.files[kExecutable]), lock_file);
  {
    auto lock = ProgramLock::take(l.files[kExecutable]);
    ASSERT_TRUE(lock) << lock.error();
    struct stat st {};
    ASSERT_EQ(::lstat(lock_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // Held by another process: waited for a while, then refused with why.
  {
    test::LockHolder holder(test::program_lock_of(l.files[kExecutable]));
    ASSERT_TRUE(holder.held());
    // try_take fails at once; take retries for its one second, then names the lock file and the
    // wait.
    EXPECT_FALSE(ProgramLock::try_take(l.files[kExecutable]));
    auto waited = ProgramLock::take(l.files[kExecutable], std::chrono::seconds(1));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "another process has held " + lock_file + " for 1 s");
  }
  // The holder has been killed, so take succeeds again.
  EXPECT_TRUE(ProgramLock::take(l.files[kExecutable], std::chrono::seconds(1)));
}

// take refuses a link, a file others may open, a FIFO or another user's file, ending its message
// with the lock path and the reason; try_take refuses them too.
TEST(ProgramLock, NothingButAPrivateFileOfThisUserServes) {
  struct Case {
    const char* what;
    std::function<void(const std::string& lock_file, const Layout& l)> arrange;
    std::string error;  // after the lock file's path
  };
  std::vector<Case> cases = {
      {"a link to a file of ours",
       [](const std::string& lock_file, const Layout& l) {
         write_file(l.dir / "elsewhere", "");
         ::chmod((l.dir / "elsewhere").c_str(), 0600);
         std::filesystem::create_symlink(l.dir / "elsewhere", lock_file);
       },
       ": Too many levels of symbolic links"},
      {"a file others may open",
       [](const std::string& lock_file, const Layout&) {
         write_file(lock_file, "");
         ::chmod(lock_file.c_str(), 0644);
       },
       " is not a private file of this user"},
      {"a FIFO",
       [](const std::string& lock_file, const Layout&) {
         ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);
       },
       " is not a private file of this user"},
  };
  if (::geteuid() == 0)
    cases.push_back({"another user's file",
                     [](const std::string& lock_file, const Layout&) {
                       write_file(lock_file, "");
                       ::chmod(lock_file.c_str(), 0600);
                       ASSERT_EQ(::chown(lock_file.c_str(), 65534, 65534), 0);
                     },
                     " is not a private file of this user"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    const std::string lock_file = program_lock_path(l.files[kExecutable]);
    c.arrange(lock_file, l);
    auto lock = ProgramLock::take(l.files[kExecutable]);
    ASSERT_FALSE(lock);
    EXPECT_THAT(lock.error(), ::testing::EndsWith(lock_file + c.error));
    EXPECT_FALSE(ProgramLock::try_take(l.files[kExecutable]));
  }
}

// Another user can open the folder and lock it, but not the lock file:
// neither a start that repairs the program nor the removal of leftovers
// waits for them.
TEST(ProgramLock, AnotherUsersLockOnTheFolderStallsNoStart) {
  WL_REQUIRE_ROOT("a process of another user");
  // Bounds the test at 120 s, so a start that did wait on the folder locks fails instead of
  // hanging.
  test::Watchdog watchdog(std::chrono::seconds(120), "a start behind another user's lock");
  Layout l;
  const std::string name(kProgramFileNames[kDesktopModule]);
  keep_old(l, kDesktopModule, "." + name + ".old-99-0");
  put(l.files[kDesktopModule], kNew, "new");
  write_file(l.beside(kExecutable, ".wakelantern.new-" + std::to_string(gone_pid()) + "-Ab12Cd"),
             "staged");
  // Each holder opens its folder as root, drops to another user, flocks it and keeps the lock
  // until the end of the test.
  test::LockHolder bin(test::folder_lock_of_another_user(l.dir / "bin"));
  test::LockHolder lib(test::folder_lock_of_another_user(l.dir / "lib/wakelantern"));
  ASSERT_TRUE(bin.held() && lib.held());

  auto settled = settle_program(l.files, kOwn);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_TRUE(*settled);
  EXPECT_EQ(remove_leftovers(l.files), 1u);
  // After repair and cleanup the layout matches a fresh build 1 layout: the old desktop copy is
  // back in place and the dead pid's staged file is gone.
  EXPECT_EQ(l.contents(), Layout().contents());
}

}  // namespace
}  // namespace wl
