// The guard over a new program's first start, over real processes: a
// child of the test stands for the new program (the guard's parent), a
// script for the old one, and the test reaps both as their subreaper.

#include "first_start/guard.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "common/program_files.h"
#include "common/scratch.h"

namespace wl::first_start {
namespace {

using test::read_file;
using test::ScratchDir;
using test::write_file;

// An installed program whose install is done: each file new, each old one
// under its second name; the webview module is new, with no old file. The
// old executable is a script that says it started.
struct Installed {
  Installed() {
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "lib");
    for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
      const std::string name(kProgramFileNames[i]);
      watch.targets[i] = dir / ((i == kExecutable ? "bin/" : "lib/") + name);
      old_text[i] = i == kExecutable ? "#!/bin/sh\necho started >" + (dir / "old-started") + "\n"
                                     : "old " + name;
      if (i != kWebviewModule) {
        watch.old[i] = fs_beside(watch.targets[i], "." + name + ".old-4242-0");
        write_file(watch.old[i], old_text[i]);
        ::chmod(watch.old[i].c_str(), 0755);
      }
      write_file(watch.targets[i], "new " + name);
    }
    watch.version = "0.4.0";
    watch.socket = dir / "ctl.sock";
    watch.failed = dir / "failed-update.json";
    watch.pending = dir / "first-start.json";
    write_file(watch.pending, "{}");
  }

  static std::string fs_beside(const std::string& file, const std::string& name) {
    return std::filesystem::path(file).parent_path() / name;
  }
  bool old_is_back() const {
    for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
      if (i == kWebviewModule) {
        if (std::filesystem::exists(watch.targets[i])) return false;
      } else if (read_file(watch.targets[i]) != old_text[i]) {
        return false;
      }
    }
    return true;
  }
  // Whether each old copy is still there (true) or each is gone (false);
  // none otherwise.
  std::optional<bool> old_copies_kept() const {
    std::optional<bool> kept;
    for (const auto& old : watch.old) {
      if (old.empty()) continue;
      const bool there = std::filesystem::exists(old);
      if (kept && *kept != there) return std::nullopt;
      kept = there;
    }
    return kept;
  }
  bool new_in_place() const {
    for (std::size_t i = 0; i < kProgramFileNames.size(); ++i)
      if (read_file(watch.targets[i]) != "new " + std::string(kProgramFileNames[i])) return false;
    return true;
  }

  ScratchDir dir;
  Watch watch;
  ProgramFiles old_text;
};

// A listening socket at `path`, in the state a starting program leaves it:
// bound, nothing accepted yet.
Fd listen_at(const std::string& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0)
    ::_exit(90);
  return fd;
}

// Serves one request: reads its line and answers with one of its own.
void serve_one(int listener) {
  const int c = ::accept(listener, nullptr, nullptr);
  char buf[256];
  std::string line;
  ssize_t n;
  while (line.find('\n') == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0)
    line.append(buf, static_cast<std::size_t>(n));
  const std::string answer = R"({"ok":false,"error":"Not authorized."})"
                             "\n";
  (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::close(c);
}

struct Outcome {
  int program = -1;  // the new program's wait status
  int guard = -1;    // the guard's, or the old program's it became
  std::string log;   // what the guard wrote on standard error
};

// Runs the new program (`behave`, in a child that starts the guard over
// itself first) and reaps it and the guard.
Outcome start(const Watch& watch, const std::function<int(int note)>& behave,
              bool with_note = false, const std::function<void(pid_t guard)>& meanwhile = {}) {
  // The guard outlives its parent: this process adopts it.
  EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ScratchDir logs;
  int told[2];
  EXPECT_EQ(::pipe2(told, O_CLOEXEC), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    const int log = ::open((logs / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(log, STDERR_FILENO);
    int note[2] = {-1, -1};
    if (with_note) ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, note);
    auto guard = Guard::prepare(watch);
    if (!guard) ::_exit(91);
    auto started = guard->start({}, note[1]);
    if (!started) ::_exit(92);
    const pid_t id = *started;
    (void)::write(told[1], &id, sizeof id);
    if (note[1] >= 0) ::close(note[1]);
    ::_exit(behave(note[0]));
  }
  ::close(told[1]);
  pid_t guard = -1;
  EXPECT_EQ(::read(told[0], &guard, sizeof guard), static_cast<ssize_t>(sizeof guard));
  ::close(told[0]);
  if (meanwhile) meanwhile(guard);
  Outcome out;
  ::waitpid(program, &out.program, 0);
  ::waitpid(guard, &out.guard, 0);
  out.log = std::filesystem::exists(logs / "log") ? read_file(logs / "log") : "";
  return out;
}

bool exited_with(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

TEST(Guard, AProgramThatAnswersKeepsItsPlace) {
  Installed installed;
  // Bound at once, served only later, as the program's start-up does; the
  // guard's request waits in the queue meanwhile.
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const std::string leaked = installed.dir / "leaked";
  auto out = start(
      installed.watch,
      [&](int) {
        // A descriptor left open by a careless library.
        (void)::open(leaked.c_str(), O_RDONLY | O_CREAT, 0600);
        Fd listener = listen_at(installed.watch.socket);
        char c;
        if (::read(go[0], &c, 1) != 1) return 93;
        serve_one(listener.get());
        // It serves on, as a program does; by then the guard has decided.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::filesystem::exists(installed.watch.pending) &&
               std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 0;
      },
      false,
      [&](pid_t guard) {
        // The guard holds nothing of its parent's.
        auto holds_leaked = [&] {
          std::error_code e;
          for (const auto& fd :
               std::filesystem::directory_iterator("/proc/" + std::to_string(guard) + "/fd", e))
            if (std::filesystem::read_symlink(fd.path(), e) == leaked) return true;
          return false;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(installed.watch.socket) || holds_leaked()) {
          if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "the guard still holds " << leaked;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        (void)::write(go[1], "x", 1);
      });
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_TRUE(exited_with(out.program, 0)) << out.program;
  EXPECT_TRUE(exited_with(out.guard, 0)) << out.guard << out.log;
  EXPECT_TRUE(installed.new_in_place());
  EXPECT_FALSE(std::filesystem::exists(installed.watch.pending)) << "decided";
  // Only now may the old copies go; the guard removes them.
  EXPECT_EQ(installed.old_copies_kept(), false);
  EXPECT_FALSE(std::filesystem::exists(installed.watch.failed));
  EXPECT_FALSE(std::filesystem::exists(installed.dir / "old-started"));
  EXPECT_EQ(out.log, "");
}

TEST(Guard, AProgramThatDiesOrHangsBeforeItAnswersGivesWayToTheOldOne) {
  struct Case {
    const char* what;
    std::function<int(const Installed&)> behave;
    std::chrono::milliseconds limit;
    std::string why;
  };
  const Case cases[] = {
      {"it ends at once", [](const Installed&) { return 1; }, std::chrono::seconds(60),
       "Wakelantern 0.4.0 ended before it answered"},
      {"it is killed once it has bound its socket",
       [](const Installed& i) {
         Fd listener = listen_at(i.watch.socket);
         ::kill(::getpid(), SIGKILL);
         return 94;
       },
       std::chrono::seconds(60), "Wakelantern 0.4.0 ended before it answered"},
      {"it never serves",
       [](const Installed& i) {
         Fd listener = listen_at(i.watch.socket);
         ::pause();
         return 95;
       },
       std::chrono::seconds(1), "Wakelantern 0.4.0 did not answer within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed installed;
    installed.watch.limit = c.limit;
    auto out = start(installed.watch, [&](int) { return c.behave(installed); });
    EXPECT_FALSE(exited_with(out.program, 0)) << out.program;
    // The guard became the old program, which started.
    EXPECT_TRUE(exited_with(out.guard, 0)) << out.guard << out.log;
    EXPECT_EQ(read_file(installed.dir / "old-started"), "started\n");
    EXPECT_TRUE(installed.old_is_back());
    EXPECT_EQ(read_file(installed.watch.failed), R"({"version":"0.4.0"})");
    EXPECT_FALSE(std::filesystem::exists(installed.watch.pending));
    EXPECT_THAT(out.log, ::testing::MatchesRegex(
                             R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z WARN )"
                             R"(wakelantern_lib::updater\] )"
                             "Update failed: " +
                             c.why + "; the old program is back\n"));
  }
}

// The old program serves the socket until its restart stops the channel:
// its answer is not the new program's, which may still fail.
TEST(Guard, AnAnswerOfAnotherProcessDoesNotCount) {
  Installed installed;
  Fd old_program = listen_at(installed.watch.socket);
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  auto out = start(
      installed.watch,
      [&](int) {
        // Fails once the old program is gone.
        char c;
        return ::read(go[0], &c, 1) == 1 ? 1 : 93;
      },
      false,
      [&](pid_t) {
        // The guard's connection, answered as the old program answers.
        serve_one(old_program.get());
        old_program.reset();
        ::unlink(installed.watch.socket.c_str());
        (void)::write(go[1], "x", 1);
      });
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_TRUE(exited_with(out.program, 1)) << out.program;
  EXPECT_TRUE(exited_with(out.guard, 0)) << out.guard << out.log;
  EXPECT_EQ(read_file(installed.dir / "old-started"), "started\n");
  EXPECT_TRUE(installed.old_is_back());
  EXPECT_EQ(read_file(installed.watch.failed), R"({"version":"0.4.0"})");
  EXPECT_THAT(out.log, ::testing::ContainsRegex(
                           "INFO wakelantern_lib::updater\\] process [0-9]+ serves the control "
                           "socket; waiting for Wakelantern 0.4.0 to answer\n"));
  EXPECT_THAT(out.log, ::testing::HasSubstr("Update failed: Wakelantern 0.4.0 ended before it "
                                            "answered; the old program is back\n"));
}

// Half of the old program would not start either: without every old copy,
// the new files stay as they are and the old program is not started.
TEST(Guard, AnUndoWithoutEveryOldCopyChangesNoFile) {
  struct Case {
    const char* what;
    std::function<void(const Installed&)> arrange;
    ProgramFile missing;
  };
  std::vector<Case> cases = {
      {"an old copy removed",
       [](const Installed& i) { ::unlink(i.watch.old[kAwakeModule].c_str()); }, kAwakeModule},
      {"a link in an old copy's place",
       [](const Installed& i) {
         const std::string& old = i.watch.old[kDesktopModule];
         const std::string elsewhere = i.dir / "elsewhere";
         write_file(elsewhere, read_file(old));
         ::unlink(old.c_str());
         std::filesystem::create_symlink(elsewhere, old);
       },
       kDesktopModule},
  };
  if (::geteuid() == 0)
    cases.push_back({"an old copy of another user",
                     [](const Installed& i) {
                       ASSERT_EQ(::chown(i.watch.old[kExecutable].c_str(), 65534, 65534), 0);
                     },
                     kExecutable});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed installed;
    c.arrange(installed);
    auto out = start(installed.watch, [](int) { return 1; });
    EXPECT_TRUE(exited_with(out.guard, 1)) << out.guard << out.log;
    EXPECT_FALSE(std::filesystem::exists(installed.dir / "old-started"));
    EXPECT_TRUE(installed.new_in_place());
    for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
      if (i != c.missing && !installed.watch.old[i].empty()) {
        EXPECT_EQ(read_file(installed.watch.old[i]), installed.old_text[i]);
      }
    }
    EXPECT_EQ(read_file(installed.watch.failed), R"({"version":"0.4.0"})");
    // The next start judges it: its old copy is gone.
    EXPECT_TRUE(std::filesystem::exists(installed.watch.pending));
    EXPECT_THAT(out.log,
                ::testing::HasSubstr("cannot put back " + installed.watch.targets[c.missing] +
                                     ": its old copy " + installed.watch.old[c.missing] +
                                     " is missing or no file of this user\n"));
    EXPECT_THAT(out.log, ::testing::HasSubstr(
                             "ERROR wakelantern_lib::updater] Update failed: Wakelantern 0.4.0 "
                             "ended before it answered; the old program could not be put back\n"));
  }
}

// The old files are back, but a file the update added cannot be removed:
// the old program starts all the same, and the record stays, by which its
// start removes the file.
TEST(Guard, AnAddedFileThatCannotBeRemovedLeavesTheRecordForTheOldProgramsStart) {
  Installed installed;
  const std::string& added = installed.watch.targets[kWebviewModule];
  ::unlink(added.c_str());
  std::filesystem::create_directory(added);  // no unlink removes a folder
  auto out = start(installed.watch, [](int) { return 1; });
  EXPECT_TRUE(exited_with(out.guard, 0)) << out.guard << out.log;
  EXPECT_EQ(read_file(installed.dir / "old-started"), "started\n");
  for (ProgramFile f : {kDesktopModule, kAwakeModule, kExecutable})
    EXPECT_EQ(read_file(installed.watch.targets[f]), installed.old_text[f]);
  EXPECT_TRUE(std::filesystem::is_directory(added));
  EXPECT_TRUE(std::filesystem::exists(installed.watch.pending));
  EXPECT_EQ(read_file(installed.watch.failed), R"({"version":"0.4.0"})");
  EXPECT_THAT(out.log, ::testing::HasSubstr("could not remove " + added +
                                            ": Is a directory; the old program's start removes "
                                            "it\n"));
  EXPECT_THAT(out.log, ::testing::HasSubstr("Update failed: Wakelantern 0.4.0 ended before it "
                                            "answered; the old program is back\n"));
}

// The watched program's process id names it only while it runs. Here the
// program took the guard's request and went, and another process (a child
// that kept its sockets) answered it: that answer is not the program's,
// and another program now serves, so nothing is decided.
TEST(Guard, AnAnswerThatComesOnceTheProgramIsGoneDoesNotCount) {
  Installed installed;
  int asked[2], go[2], answered[2];
  ASSERT_EQ(::pipe2(asked, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(answered, O_CLOEXEC), 0);
  pid_t other = -1;
  auto out = start(
      installed.watch,
      [&](int) {
        Fd listener = listen_at(installed.watch.socket);
        Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::string line;
        char buf[256];
        ssize_t n;
        while (line.find('\n') == std::string::npos &&
               (n = ::read(connection.get(), buf, sizeof buf)) > 0)
          line.append(buf, static_cast<std::size_t>(n));
        char c = 'x';
        if (::write(asked[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) return 93;
        const pid_t program = ::getpid();
        if (::fork() == 0) {
          // Once the program is gone: the answer, then the listener stays
          // until the test is done.
          while (::getppid() == program) ::usleep(1000);
          const std::string answer = R"({"ok":false,"error":"Not authorized."})"
                                     "\n";
          (void)::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
          const pid_t me = ::getpid();
          (void)::write(answered[1], &me, sizeof me);
          (void)::read(go[0], &c, 1);
          ::_exit(0);
        }
        return 1;
      },
      false,
      [&](pid_t guard) {
        char c;
        ASSERT_EQ(::read(asked[0], &c, 1), 1);
        // The guard waits for the answer; it sees what comes meanwhile all
        // at once.
        ::kill(guard, SIGSTOP);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto state = [&] {
          const std::string stat = read_file("/proc/" + std::to_string(guard) + "/stat");
          const auto at = stat.rfind(')');
          return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
        };
        while (state() != 'T' && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(state(), 'T');
        ASSERT_EQ(::write(go[1], "x", 1), 1);
        ASSERT_EQ(::read(answered[0], &other, sizeof other), static_cast<ssize_t>(sizeof other));
        ::kill(guard, SIGCONT);
      });
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  if (other > 0) ::waitpid(other, nullptr, 0);
  for (int fd : {asked[0], asked[1], go[0], go[1], answered[0], answered[1]}) ::close(fd);
  EXPECT_TRUE(exited_with(out.program, 1)) << out.program;
  EXPECT_TRUE(exited_with(out.guard, 0)) << out.guard << out.log;
  EXPECT_TRUE(installed.new_in_place());
  EXPECT_TRUE(std::filesystem::exists(installed.watch.pending)) << "taken for the program's answer";
  EXPECT_EQ(installed.old_copies_kept(), true);
  EXPECT_FALSE(std::filesystem::exists(installed.watch.failed));
}

TEST(Guard, NothingIsUndoneWhenTheProgramEndsWellOrAnotherOneServes) {
  struct Case {
    const char* what;
    bool with_note;
    std::function<int(int note, const Installed&)> behave;
  };
  const Case cases[] = {
      // A second start that handed over to a running one says so as it ends.
      {"it ends by itself with 0", true,
       [](int note, const Installed&) {
         const unsigned char zero = 0;
         (void)::send(note, &zero, 1, MSG_NOSIGNAL);
         return 0;
       }},
      {"it ends while another program serves the socket", false,
       [](int, const Installed&) { return 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed installed;
    Fd other;
    if (!c.with_note) other = listen_at(installed.watch.socket);
    auto out = start(
        installed.watch, [&](int note) { return c.behave(note, installed); }, c.with_note);
    EXPECT_TRUE(exited_with(out.guard, 0)) << out.guard << out.log;
    EXPECT_TRUE(installed.new_in_place());
    EXPECT_FALSE(std::filesystem::exists(installed.watch.failed));
    EXPECT_FALSE(std::filesystem::exists(installed.dir / "old-started"));
    EXPECT_TRUE(std::filesystem::exists(installed.watch.pending)) << "still to be watched";
  }
}

}  // namespace
}  // namespace wl::first_start
