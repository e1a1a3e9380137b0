/*
 * Tests link_to, link and ensure, which put a symbolic link named wakelantern in ~/.local/bin
 * pointing at the program, with HOME moved into a scratch folder. Each case prepares what may
 * already sit at the link path, makes the call, then checks the link by its text, its inode and
 * where it finally resolves. link chooses its target from APPIMAGE, APPDIR and the running
 * executable, and ensure does the work in the background, warning on standard error when it fails
 * and giving a Finished to wait on.
 */
#include "cli_link/cli_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/scratch.h"

namespace wl::cli_link {
namespace {

namespace stdfs = std::filesystem;
using test::ScopedEnv;
using test::ScratchDir;

// Empty when the path is not a link or cannot be read, so a missing link compares equal to "".
std::string link_content(const std::string& path) {
  std::error_code ec;
  auto target = stdfs::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

// lstat identifies the link itself rather than its target; 0 when nothing is there, which lets a
// test tell a kept link from a recreated one with the same text.
ino_t inode_of_link(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The running test binary's real path, empty on failure; with APPIMAGE out of play this is what
// link and ensure point the link at.
std::string own_executable() {
  char buf[PATH_MAX];
  return realpath("/proc/self/exe", buf) ? std::string(buf) : std::string();
}

class CliLink : public ::testing::Test {
 protected:
  // HOME goes to a scratch folder and APPIMAGE and APPDIR are unset, so the host's environment
  // cannot choose the link's place or target.
  void SetUp() override {
    env_.set("HOME", home_.path());
    env_.set("APPIMAGE", std::nullopt);
    env_.set("APPDIR", std::nullopt);
    target_ = home_ / "opt/wakelantern";
    stdfs::create_directories(home_ / "opt");
    // The file only has to exist so canonical can resolve it; its bytes are never run.
    std::ofstream(target_) << "program";
    // The program file is canonical, as the running executable's is.
    target_ = stdfs::canonical(target_).string();
  }

  std::string link_path() const { return home_ / ".local/bin/wakelantern"; }

  ScratchDir home_;
  ScopedEnv env_;
  std::string target_;
};

struct LinkCase {
  const char* name;
  std::function<void(const std::string& home, const std::string& target)> prepare;
  bool left_alone;  // the same link (same inode) afterwards, else a new one to the target
};

TEST_F(CliLink, PutsALinkToTheProgramInPlace) {
  // Makes a prepare step that creates the link with the given text, replacing the first $HOME and
  // $TARGET with the case's home and the program path; 5 and 7 are those placeholders' lengths.
  const auto existing_link = [](std::string to) {
    return [to](const std::string& home, const std::string& target) {
      stdfs::create_directories(home + "/.local/bin");
      std::string content = to;
      if (auto pos = content.find("$HOME"); pos != std::string::npos) content.replace(pos, 5, home);
      if (auto pos = content.find("$TARGET"); pos != std::string::npos) {
        content.replace(pos, 7, target);
      }
      stdfs::create_symlink(content, home + "/.local/bin/wakelantern");
    };
  };
  const LinkCase cases[] = {
      {"no .local yet", [](const std::string&, const std::string&) {}, false},
      {"a right link", existing_link("$TARGET"), true},
      {"a right link spelled differently",
       [&](const std::string& home, const std::string& target) {
         std::string odd = target;
         // …/opt/wakelantern becomes …//opt/../opt/./wakelantern, a different text that resolves
         // to the same file, so the link must be judged by where it leads.
         odd.replace(odd.rfind("/opt/"), 5, "//opt/../opt/./");
         existing_link(odd)(home, target);
       },
       true},
      {"a link that ends at the program through another link",
       [&](const std::string& home, const std::string& target) {
         stdfs::create_symlink(target, home + "/hop");
         existing_link("$HOME/hop")(home, target);
       },
       true},
      {"a stale link to an older copy",
       [&](const std::string& home, const std::string& target) {
         std::ofstream(home + "/old-wakelantern") << "old";
         existing_link("$HOME/old-wakelantern")(home, target);
       },
       false},
      {"a dangling link", existing_link("$HOME/gone"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a home of its own, set over the fixture's, so no case sees another's link.
    ScratchDir home;
    ScopedEnv local;
    local.set("HOME", home.path());
    c.prepare(home.path(), target_);
    const std::string link = home / ".local/bin/wakelantern";
    // Taken before the call so a case that expects the link left alone can prove it was not
    // recreated, even with identical text.
    const ino_t inode = inode_of_link(link);
    const std::string content = link_content(link);

    auto done = link_to(target_);
    ASSERT_TRUE(done) << done.error().text;
    if (c.left_alone) {
      EXPECT_EQ(inode_of_link(link), inode);
      EXPECT_EQ(link_content(link), content);
    } else {
      EXPECT_EQ(link_content(link), target_);
    }
    // Whether kept or made anew, the link must end at the program.
    EXPECT_EQ(stdfs::canonical(link).string(), target_);
  }
}

TEST_F(CliLink, LeavesAnythingButALinkAloneAndSaysSo) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  } const cases[] = {
      {"a regular file", [](const std::string& p) { std::ofstream(p) << "mine"; }},
      {"a folder", [](const std::string& p) { stdfs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Both cases use the fixture's home, so the previous case's file or folder is cleared first.
    stdfs::remove_all(link_path(), ignored);
    stdfs::create_directories(home_ / ".local/bin");
    c.make(link_path());

    auto done = link_to(target_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, IoError::Kind::AlreadyExists);
    EXPECT_EQ(done.error().text, link_path() + " exists");
    EXPECT_FALSE(stdfs::is_symlink(link_path()));
  }
  // The last case made a folder, and the failed call must leave it in place.
  EXPECT_TRUE(stdfs::is_directory(link_path()));
}

// Targets under /usr are never linked, judged by whole path components after normalising:
// //usr/./lib counts, /usrx and /opt/usr do not; skipping still counts as success.
TEST_F(CliLink, SkipsProgramsUnderUsrByWholeComponents) {
  struct Case {
    const char* target;
    bool linked;
  } const cases[] = {
      {"/usr/bin/wakelantern", false},    {"/usr/local/bin/wakelantern", false},
      {"//usr/./lib/wakelantern", false}, {"/usrx/wakelantern", true},
      {"/opt/usr/wakelantern", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::error_code ignored;
    // Removing .local shows whether link_to created anything at all for a skipped target.
    stdfs::remove_all(home_ / ".local", ignored);

    auto done = link_to(c.target);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(stdfs::exists(home_ / ".local"), c.linked);
    EXPECT_EQ(link_content(link_path()), c.linked ? c.target : "");
  }
}

TEST_F(CliLink, NeedsAHomeFolderOnlyForProgramsOutsideUsr) {
  // As a user with no account entry and no HOME, no home folder can be found: the program outside
  // /usr must fail with kind Other and "no home folder", while the /usr one succeeds without
  // needing a home.
  WL_REQUIRE_ROOT("only a user without an account entry has no home folder");
  env_.set("HOME", std::nullopt);
  const std::string target = target_;
  const std::string got = test::as_user_without_entry([&target] {
    auto outside = link_to(target);
    auto in_usr = link_to("/usr/bin/wakelantern");
    std::string out = outside ? "linked" : outside.error().text;
    if (!outside && outside.error().kind != IoError::Kind::Other) out += " (wrong kind)";
    return out + " / " + (in_usr ? "ok" : in_usr.error().text);
  });
  EXPECT_EQ(got, "no home folder / ok");
}

// link takes the AppImage file only when APPDIR is the running executable's folder; with APPDIR
// unset or elsewhere it links the executable itself.
TEST_F(CliLink, LinksTheAppImageFileWhenItsRuntimeStartedUs) {
  const std::string exe = own_executable();
  ASSERT_FALSE(exe.empty());
  const std::string image = home_ / "Wakelantern.AppImage";
  std::ofstream(image) << "image";

  struct Case {
    const char* name;
    const char* appdir;  // nullptr: unset; "EXE_DIR": this test's own folder
    std::string expected;
  } const cases[] = {
      {"APPIMAGE with APPDIR holding the running program", "EXE_DIR", image},
      {"APPIMAGE inherited from another AppImage", nullptr, exe},
      {"APPDIR elsewhere", "/opt", exe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv local;
    local.set("APPIMAGE", image);
    if (!c.appdir) {
      local.set("APPDIR", std::nullopt);
    } else if (std::string(c.appdir) == "EXE_DIR") {
      local.set("APPDIR", stdfs::path(exe).parent_path().string());
    } else {
      local.set("APPDIR", c.appdir);
    }

    auto done = link();
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(link_content(link_path()), c.expected);
  }
}

// Standard error redirected into a pipe, for reading a background thread's
// log line with a deadline.
class StderrPipe {
 public:
  StderrPipe() {
    int fds[2];
    // If the pipe cannot be made, standard error stays as it was and first_line has nothing to
    // read.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_end_ = fds[0];
    // The original standard error is kept in saved_ for the destructor; the write end is closed
    // after dup2 so descriptor 2 is its only holder.
    saved_ = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
  }
  ~StderrPipe() {
    if (saved_ >= 0) {
      // dup2 onto descriptor 2 also closes the pipe's write end that sat there.
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
    if (read_end_ >= 0) close(read_end_);
  }
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  // Everything up to and including the first line feed, or what came before
  // the deadline.
  std::string first_line(std::chrono::seconds within) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + within;
    // The time left is recomputed each pass so the whole wait stays within `within`; a timeout, a
    // poll error or end of file ends the loop with what was read so far.
    while (out.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{read_end_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[512];
      ssize_t n = read(read_end_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
};

// A regular file at the link path makes link_to fail; ensure must report it on standard error, and
// the pipe is dropped before the check so failures print normally.
TEST_F(CliLink, EnsureWarnsOnceWhenTheLinkCannotBeMade) {
  stdfs::create_directories(home_ / ".local/bin");
  std::ofstream(link_path()) << "mine";

  std::string line;
  {
    StderrPipe err;
    ensure();
    line = err.first_line(std::chrono::seconds(30));
  }
  // Only the tail is compared; the start of the line is not checked.
  const std::string tail =
      "WARN wakelantern_lib::cli_link] Could not put wakelantern on the PATH: " + link_path() +
      " exists\n";
  EXPECT_TRUE(line.ends_with(tail)) << line;
}

TEST_F(CliLink, EnsureMakesTheLinkInTheBackground) {
  const std::string exe = own_executable();
  // With APPIMAGE and APPDIR unset by the fixture, the background link points at the running
  // executable; the wait bounds how long it may take.
  const Finished finished = ensure();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(link_content(link_path()), exe);
}

}  // namespace
}  // namespace wl::cli_link
