// What the support folder keeps of an update's first start.

#include "first_start/record.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/program_file.h"
#include "common/scratch.h"

namespace wl::first_start {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::ScratchDir;
using test::write_file;

// Four paths in the order the index constants below take them: the desktop, awake and webview
// modules, then the executable. These paths need not exist for pending_for to accept a record that
// names them.
ProgramFiles program() {
  return {"/opt/w/lib/wakelantern-desktop.so", "/opt/w/lib/wakelantern-awake.so",
          "/opt/w/lib/wakelantern-webview.so", "/opt/w/bin/wakelantern"};
}

// Each old copy sits in the same folder as its file, with a dot in front of the name and
// ".old-<pid>-0" after it. The empty third entry marks the webview module as a file the install
// added, so it has no older copy.
ProgramFiles old_copies() {
  return {"/opt/w/lib/.wakelantern-desktop.so.old-77-0",
          "/opt/w/lib/.wakelantern-awake.so.old-77-0", "", "/opt/w/bin/.wakelantern.old-77-0"};
}

// save_pending writes compact JSON with version, build, files and old, in that order. pending_for
// gives the record back only when its files match the files this start passes in.
TEST(PendingRecord, WrittenByAnInstallAndReadOnlyForTheSameFiles) {
  ScratchDir dir;
  const std::string path = dir / "first-start.json";
  const BuildId build = test::build_numbered(7);  // every byte 0x07
  // 32 bytes of 0x07 give 64 hex digits, "0707…07", which is the form the record stores a build
  // in.
  std::string sevens;
  for (int i = 0; i < 32; ++i) sevens += "07";
  auto saved = save_pending(path, pending_record("0.4.0", build, program(), old_copies()));
  ASSERT_TRUE(saved) << saved.error();
  const std::string text = read_file(path);
  // Comparing the exact text fixes the key order and the lack of whitespace. It also shows that
  // the empty "old" entry for the webview module is kept, not dropped.
  EXPECT_EQ(
      text,
      R"({"version":"0.4.0","build":")" + sevens +
          R"(","files":["/opt/w/lib/wakelantern-desktop.so",)"
          R"("/opt/w/lib/wakelantern-awake.so","/opt/w/lib/wakelantern-webview.so",)"
          R"("/opt/w/bin/wakelantern"],"old":["/opt/w/lib/.wakelantern-desktop.so.old-77-0",)"
          R"("/opt/w/lib/.wakelantern-awake.so.old-77-0","","/opt/w/bin/.wakelantern.old-77-0"]})");
  auto read = pending_for(text, program());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "0.4.0");
  EXPECT_EQ(read->build, sevens);
  EXPECT_EQ(read->old[kExecutable], "/opt/w/bin/.wakelantern.old-77-0");

  // Anything else names files this start must not touch.
  const ProgramFiles files = program();
  const ProgramFiles olds = old_copies();
  auto record_of = [](const ProgramFiles& f, const ProgramFiles& o) {
    // record_of builds a record with no build, so each case below differs from a valid record only
    // in the part it changes.
    return json::encode(Pending{"0.4.0", std::nullopt, {f.begin(), f.end()}, {o.begin(), o.end()}});
  };
  // with changes a single old copy and leaves every other entry as it was.
  auto with = [&](std::size_t file, const std::string& old) {
    ProgramFiles o = olds;
    o[file] = old;
    return record_of(files, o);
  };
  ProgramFiles elsewhere = files;
  elsewhere[kExecutable] = "/usr/local/bin/wakelantern";
  // Every one of these must be refused: text missing its closing brace, a record with no file
  // lists, files in another folder, an old copy outside its file's folder, a staged name instead
  // of an old one, another file's old copy, the file itself as its own old copy, and a record with
  // no old copies at all.
  const std::string cases[] = {
      text.substr(0, text.size() - 1),  // cut short
      R"({"version":"0.4.0"})",
      record_of(elsewhere, olds),
      with(kExecutable, "/tmp/.wakelantern.old-77-0"),                 // not beside it
      with(kExecutable, "/opt/w/bin/.wakelantern.new-77-Ab12Cd"),      // a staged file
      with(kExecutable, "/opt/w/bin/.wakelantern-awake.so.old-77-0"),  // another file's
      with(kDesktopModule, "/opt/w/lib/wakelantern-desktop.so"),       // the file itself
      record_of(files, {"", "", "", ""}),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(pending_for(c, program()));
  }
}

// A program laid out in a scratch folder, its old copies beside it, as an
// install leaves it.
struct Laid {
  // Named after a process that has ended: nothing else keeps them.
  static std::string gone_pid() {
    // The child exits at once and waitpid reaps it, so the returned pid no longer belongs to a
    // running process. Old copies named after it then look like leftovers of an install that has
    // finished.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return std::to_string(child);
  }

  Laid() {
    // One installer pid is shared by every old copy, and the trailing "-0" matches the form in
    // old_copies.
    const std::string installer = gone_pid();
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "lib");
    // The executable goes in bin and the modules in lib. Each file holds "new" and each old copy
    // "old", and later tests read those contents back to see that nothing was overwritten or
    // removed.
    for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
      const std::string name(kProgramFileNames[i]);
      const std::string folder = dir / (i == kExecutable ? "bin" : "lib");
      files[i] = folder + "/" + name;
      write_file(files[i], "new");
      // The webview module gets no old copy, so old[kWebviewModule] stays empty, just as an
      // install that added it would record.
      if (i == kWebviewModule) continue;  // added by the install
      old[i] = folder + "/." + name + ".old-" + installer + "-0";
      write_file(old[i], "old");
    }
  }
  // build is either the build's text or nullopt, the form an earlier install's record takes. The
  // default version matches the "0.4.0" the tests pass to judge_pending as this start's version.
  std::string record(std::optional<std::string> build, const std::string& version = "0.4.0") {
    return json::encode(
        Pending{version, std::move(build), {files.begin(), files.end()}, {old.begin(), old.end()}});
  }

  ScratchDir dir;
  ProgramFiles files;
  ProgramFiles old;
};

// A support folder of its own, in a configuration folder of its own;
// `make` creates it.
struct Support {
  // The code under test finds the support folder under XDG_CONFIG_HOME, as FailedRecord below also
  // shows, so each Support gives a test its own isolated folder.
  Support() { env.set("XDG_CONFIG_HOME", config.path()); }
  // Nothing is created until make is called. This lets tests first check behaviour when no support
  // folder exists yet.
  const std::string& make() {
    std::filesystem::create_directories(dir);
    return dir;
  }

  ScratchDir config;
  ScopedEnv env;
  // dir's initialiser uses config, which works only because config is declared, and so
  // constructed, before dir.
  std::string dir = config / "app.marrowby.wakelantern";
};

// judge_pending returns a verdict and a reason. Watch goes with an empty reason. Stale names why
// the record no longer fits. NotOurs is for a record that names another copy of the program's
// files.
TEST(PendingRecord, AStartOfItsBuildWithItsOldCopiesIsWatchedAnyOtherRemovesIt) {
  using Verdict = Judgement::Verdict;
  const BuildId ours = test::build_numbered(7);
  const BuildId other = test::build_numbered(8);
  struct Case {
    const char* what;
    std::function<std::string(Laid&)> arrange;  // the record's text
    Verdict verdict;
    std::string why;  // with {awake} and {executable} for those old copies
  };
  // A record without a build falls back to its version: the same version is watched and any other
  // is stale. A symlink in place of an old copy counts as that copy being gone.
  const Case cases[] = {
      {"this build, its copies there", [&](Laid& l) { return l.record(build_text(ours)); },
       Verdict::Watch, ""},
      {"another build", [&](Laid& l) { return l.record(build_text(other)); }, Verdict::Stale,
       "this program is another build"},
      {"an earlier install's record, this version",
       [&](Laid& l) { return l.record(std::nullopt, "0.4.0"); }, Verdict::Watch, ""},
      {"an earlier install's record, another version",
       [&](Laid& l) { return l.record(std::nullopt, "0.3.9"); }, Verdict::Stale,
       "this program is another build"},
      {"an old copy gone",
       [&](Laid& l) {
         ::unlink(l.old[kAwakeModule].c_str());
         return l.record(build_text(ours));
       },
       Verdict::Stale, "its old copy {awake} is gone"},
      {"an old copy that is a link",
       [&](Laid& l) {
         ::unlink(l.old[kExecutable].c_str());
         std::filesystem::create_symlink(l.files[kExecutable], l.old[kExecutable]);
         return l.record(build_text(ours));
       },
       Verdict::Stale, "its old copy {executable} is gone"},
      {"another copy of the program's record",
       [&](Laid&) {
         // Only the text is returned, and it names files in another scratch folder than laid's.
         Laid elsewhere;
         return elsewhere.record(build_text(ours));
       },
       Verdict::NotOurs, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Laid for each case keeps one case's unlinked or replaced old copy from affecting the
    // next case.
    Laid laid;
    const std::string text = c.arrange(laid);
    const auto judged = judge_pending(text, laid.files, ours, "0.4.0");
    EXPECT_EQ(judged.verdict, c.verdict);
    std::string why = c.why;
    // The old copies' paths depend on the scratch folder and the reaped pid, so the placeholders
    // are filled in only once this case's Laid exists.
    for (auto [name, file] : {std::pair{"{awake}", kAwakeModule}, {"{executable}", kExecutable}})
      if (auto at = why.find(name); at != std::string::npos)
        why.replace(at, std::string_view(name).size(), laid.old[file]);
    EXPECT_EQ(judged.why, why);
  }
}

// An installed program finds its modules through bin/../lib/wakelantern,
// while an install names them by their real paths: the record is the same
// program's however either side spells its folders.
TEST(PendingRecord, ItsFilesAreRecognisedHoweverTheirFoldersAreSpelt) {
  using Verdict = Judgement::Verdict;
  const BuildId ours = test::build_numbered(7);
  Laid laid;
  // "linked" is a symlink to the lib folder, giving a third spelling of the same module paths.
  std::filesystem::create_directory_symlink(laid.dir / "lib", laid.dir / "linked");
  // spelt respells only the three modules as <dir>/<prefix><name>. The executable keeps its bin
  // path.
  auto spelt = [&](const std::string& modules) {
    ProgramFiles files = laid.files;
    for (ProgramFile module : {kDesktopModule, kAwakeModule, kWebviewModule})
      files[module] = laid.dir / (modules + std::string(kProgramFileNames[module]));
    return files;
  };
  const ProgramFiles resolved = laid.files;
  const ProgramFiles dotted = spelt("bin/../lib/");
  const ProgramFiles linked = spelt("linked/");
  struct Case {
    const char* what;
    const ProgramFiles& recorded;
    const ProgramFiles& started;
  };
  const Case cases[] = {
      {"recorded resolved, found through bin/..", resolved, dotted},
      {"recorded through bin/.., found resolved", dotted, resolved},
      {"found through a link to the folder", resolved, linked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is written with one spelling and judged against the other. laid.old keeps its
    // real paths throughout.
    laid.files = c.recorded;
    const std::string text = laid.record(build_text(ours));
    EXPECT_EQ(judge_pending(text, c.started, ours, "0.4.0").verdict, Verdict::Watch);
    // With another build the same record is judged Stale rather than NotOurs. This shows the files
    // were matched as this program's before the build was compared.
    EXPECT_EQ(judge_pending(text, c.started, test::build_numbered(8), "0.4.0").verdict,
              Verdict::Stale);
  }
  // The same names in another folder are another program.
  Laid elsewhere;
  // laid.files was last left at the linked spelling, so it is put back to the resolved paths
  // before the last check.
  laid.files = resolved;
  EXPECT_EQ(judge_pending(laid.record(build_text(ours)), elsewhere.files, ours, "0.4.0").verdict,
            Verdict::NotOurs);
}

TEST(PendingRecord, AStartRemovesAStaleRecordOfItsFilesUnlessAnInstallIsUnderWay) {
  Support folder;
  const std::string support = folder.make();
  const std::string path = support + "/first-start.json";
  Laid laid;
  // Of another build than this test's: nothing here forks a guard.
  write_file(path, laid.record(build_text(test::build_numbered(8))));
  {
    // Written by an install that has not renamed its files yet.
    test::LockHolder install(test::program_lock_of(laid.files[kExecutable]));
    // If the lock were not held, the check below would prove nothing about what an install under
    // way protects.
    ASSERT_TRUE(install.held());
    // The record is of another build and so is stale, yet while the program's lock is held it must
    // survive.
    watch_pending_start(laid.files);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  ::testing::internal::CaptureStderr();
  // The lock was released at the end of the block above, so this start removes the stale record
  // and logs why.
  watch_pending_start(laid.files);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("WARN wakelantern_lib::updater] the update to Wakelantern 0.4.0 "
                                   "is not watched: this program is another build; its record "
                                   "is removed\n"));
  EXPECT_FALSE(std::filesystem::exists(path));

  // Another copy of the program's record is not this start's to judge.
  Laid elsewhere;
  // This record is of another build too, but it names another folder's files. It is judged
  // NotOurs, and NotOurs leaves it in place.
  write_file(path, elsewhere.record(build_text(test::build_numbered(8))));
  watch_pending_start(laid.files);
  EXPECT_TRUE(std::filesystem::exists(path));
}

// The old executable back in place, a module that the update added still
// beside it (an install killed between its renames): the record accounts
// for the module, and the start removes it, then the record, and goes on.
TEST(PendingRecord, AModuleTheUpdateAddedKeepsNoOlderStartFromStarting) {
  Support folder;
  const std::string support = folder.make();
  const BuildId update = test::build_numbered(8);
  Laid laid;
  for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
    const bool added = i == kWebviewModule;
    // Each file's content carries the build it belongs to. The webview module carries the update's
    // build, while the rest of the program and its old copies carry this build.
    write_file(laid.files[i], test::program_file_of(added ? update : own_build(), "file"));
    if (!added) write_file(laid.old[i], test::program_file_of(own_build(), "old copy"));
  }
  const std::string record = support + "/first-start.json";
  write_file(record, laid.record(build_text(update)));

  // Without being told what the update added, settle_program refuses, and its error names the
  // webview module.
  auto refused = settle_program(laid.files, own_build());
  ASSERT_FALSE(refused) << "without the record the module is unaccounted for";
  EXPECT_THAT(refused.error(), ::testing::HasSubstr(laid.files[kWebviewModule]));

  // The added files come from the record's empty "old" entry, reported with the build the record
  // names.
  const auto added = files_added_by_pending(laid.files);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].path, laid.files[kWebviewModule]);
  EXPECT_EQ(added[0].build, update);
  ::testing::internal::CaptureStderr();
  // Given the added files, settle_program accepts the module as the update's and removes it.
  auto settled = settle_program(laid.files, own_build(), [&] { return added; });
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_FALSE(std::filesystem::exists(laid.files[kWebviewModule]));
  // The record now names the update's build, not this one, so it is stale and removed.
  watch_pending_start(laid.files);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("the update to Wakelantern 0.4.0 is not watched: this program "
                                   "is another build; its record is removed\n"));
  EXPECT_FALSE(std::filesystem::exists(record));
}

// A write of the record cut short leaves its temporary file; a start
// removes it once no write can still be under way.
TEST(PendingRecord, AnUnfinishedWriteOfTheRecordIsRemoved) {
  Support folder;
  // A count of 0 with no support folder means the missing folder is not treated as an error.
  EXPECT_EQ(remove_unfinished_records(), 0u) << "no support folder yet";
  const std::string support = folder.make();
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  // Only a name that has the writer's form and is an hour old is removed. A recent temporary file
  // may still be being written, so it is kept, and so are other names.
  const Case cases[] = {
      {".first-start.json.0123456789ab", true, true},
      {".first-start.json.a1b2c3d4e5f6", false, false},  // being written
      {".first-start.json.0123456789", true, false},     // not a name the writer gives
      {".settings.json.0123456789ab", true, false},      // another file's
      {"first-start.json", true, false},
  };
  for (const auto& c : cases) {
    write_file(support + "/" + c.name, "{");
    if (c.old) {
      // utimensat's first entry sets the access time and its second the modification time. Both
      // are moved back an hour.
      const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (support + "/" + c.name).c_str(), hour_ago, 0), 0);
    }
  }
  EXPECT_EQ(remove_unfinished_records(), 1u);
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::exists(support + "/" + c.name), !c.removed) << c.name;
}

TEST(PendingRecord, ItsOldCopiesWaitForTheFirstStartsAnswer) {
  Support folder;
  Laid laid;
  // With no support folder there is no record, so no copy awaits the first start.
  EXPECT_TRUE(copies_awaiting_first_start(laid.files).empty());
  const std::string support = folder.make();
  write_file(support + "/first-start.json", laid.record(build_text(test::build_numbered(7))));
  // The webview module has no old copy, so only three copies await the first start.
  EXPECT_THAT(copies_awaiting_first_start(laid.files),
              ::testing::UnorderedElementsAre(laid.old[kDesktopModule], laid.old[kAwakeModule],
                                              laid.old[kExecutable]));
  Laid elsewhere;
  EXPECT_TRUE(copies_awaiting_first_start(elsewhere.files).empty());

  // What a start removes once it serves: not these, while the record is there.
  const auto awaiting = copies_awaiting_first_start(laid.files);
  // Handing remove_leftovers the awaited copies keeps all of them. Once the record is unlinked
  // nothing awaits, and the one-argument call removes the three copies.
  EXPECT_EQ(remove_leftovers(laid.files, {awaiting.begin(), awaiting.end()}), 0u);
  ::unlink((support + "/first-start.json").c_str());
  EXPECT_TRUE(copies_awaiting_first_start(laid.files).empty());
  EXPECT_EQ(remove_leftovers(laid.files), 3u);
}

// The copies a first start still needs are the files beside the program,
// however the record, the start and the removal spell their folders.
TEST(PendingRecord, TheOldCopiesItKeepsStayHoweverTheirFoldersAreSpelt) {
  Support folder;
  const std::string support = folder.make();
  Laid laid;
  std::filesystem::create_directory_symlink(laid.dir / "lib", laid.dir / "linked");
  auto spelt = [&](const std::string& modules) {
    ProgramFiles files = laid.files;
    for (ProgramFile module : {kDesktopModule, kAwakeModule, kWebviewModule})
      files[module] = laid.dir / (modules + std::string(kProgramFileNames[module]));
    return files;
  };
  const ProgramFiles resolved = laid.files;
  const ProgramFiles dotted = spelt("bin/../lib/");
  const ProgramFiles linked = spelt("linked/");
  struct Case {
    const char* what;
    const ProgramFiles& recorded;
    const ProgramFiles& started;
  };
  const Case cases[] = {
      {"recorded through bin/.., found resolved", dotted, resolved},
      {"recorded resolved, found through bin/..", resolved, dotted},
      {"recorded through a link to the folder, found resolved", linked, resolved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each old copy is moved into the folder that the recorded spelling gives its file. The
    // webview module's empty entry stays empty.
    ProgramFiles old = laid.old;
    for (std::size_t i = 0; i < old.size(); ++i)
      if (!old[i].empty())
        old[i] = fs::join(fs::parent_of(c.recorded[i]), fs::name_of(laid.old[i]));
    write_file(support + "/first-start.json",
               json::encode(Pending{"0.4.0",
                                    build_text(test::build_numbered(7)),
                                    {c.recorded.begin(), c.recorded.end()},
                                    {old.begin(), old.end()}}));
    // Named as this start found the program.
    const auto awaiting = copies_awaiting_first_start(c.started);
    std::vector<std::string> expected;
    for (ProgramFile f : {kDesktopModule, kAwakeModule, kExecutable})
      expected.push_back(fs::join(fs::parent_of(c.started[f]), fs::name_of(laid.old[f])));
    EXPECT_THAT(awaiting, ::testing::UnorderedElementsAreArray(expected));
    // Kept, by whichever spelling removes the leftovers.
    for (const ProgramFiles* removing : {&resolved, &dotted, &linked})
      EXPECT_EQ(remove_leftovers(*removing, {awaiting.begin(), awaiting.end()}), 0u);
    for (ProgramFile f : {kDesktopModule, kAwakeModule, kExecutable})
      EXPECT_EQ(read_file(laid.old[f]), "old");
  }
}

// The record decides what a start removes: only a regular file of this
// user, of a record's size, does.
TEST(PendingRecord, ARecordThatIsALinkOrAnotherUsersFileDecidesNothing) {
  // Each case below must make the record count for nothing, in both files_added_by_pending and
  // copies_awaiting_first_start.
  Support folder;
  const std::string support = folder.make();
  const std::string path = support + "/first-start.json";
  Laid laid;
  const std::string text = laid.record(build_text(test::build_numbered(8)));
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  std::vector<Case> cases = {
      {"a link to a record elsewhere",
       [&] {
         write_file(laid.dir / "elsewhere.json", text);
         std::filesystem::create_symlink(laid.dir / "elsewhere.json", path);
       }},
      {"larger than any record", [&] { write_file(path, text + std::string(64 * 1024, ' ')); }},
  };
  // chown to another owner needs root, so that case is added only when running as root.
  if (::geteuid() == 0)
    cases.push_back({"another user's", [&] {
                       write_file(path, text);
                       // Running as root, any uid and gid other than 0 make the file another
                       // user's.
                       ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                     }});
  // The same record, as a plain file of this user, decides.
  write_file(path, text);
  // With a plain file of this user, the same text yields one added file and three awaited copies.
  // So each case below fails only because of its arrangement.
  ASSERT_EQ(files_added_by_pending(laid.files).size(), 1u);
  ASSERT_EQ(copies_awaiting_first_start(laid.files).size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path.c_str());
    c.arrange();
    EXPECT_TRUE(files_added_by_pending(laid.files).empty());
    EXPECT_TRUE(copies_awaiting_first_start(laid.files).empty());
  }
}

// failed_record holds only the version. failed_version reads failed-update.json in the support
// folder and gives nothing when the file is missing or is not a record.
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
