/*
 * Tests the skill installer. Roots::from_env resolves the home and agent config folders from the
 * environment. install detects the agents present, groups them by target folder, and puts
 * SKILL_TEXT into each folder's SKILL.md, returning one TargetResult per target. The SkillInstall
 * fixture points HOME at a scratch folder and unsets the three override variables, and ClineHome
 * builds a second home holding one agent. The cases cover the decision for each folder, file
 * modes, replacement that survives a cut-off write, a second run that changes nothing,
 * refresh_pass logging and the background refresh. Some cases need root and run as a user with no
 * account entry.
 */
#include "skill_install/skill_install.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "common/scratch.h"

namespace wl::skill_install {

// gtest calls this to print a Kind in failure messages. The array is indexed by the enum's
// underlying value, so the names must follow the enum's declaration order.
void PrintTo(TargetResult::Kind kind, std::ostream* out) {
  constexpr const char* kNames[] = {"Written", "Unchanged", "Skipped", "Failed"};
  *out << kNames[static_cast<int>(kind)];
}

namespace {

namespace stdfs = std::filesystem;
using Kind = TargetResult::Kind;
using test::ScopedEnv;
using test::ScratchDir;

// The file is read in binary mode so the bytes compare exactly with SKILL_TEXT. A file that cannot
// be opened yields an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parent folders are created first, so a test can write a file deep inside a home that is still
// empty.
void write_file(const std::string& path, std::string_view content) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// "$HOME/x" -> the temporary home folder followed by "/x".
std::string expand(const std::string& text, const std::string& home) {
  std::string out = text;
  // Only the first "$HOME" is replaced, and 5 is its length. For example, "$HOME/.config" with
  // home /tmp/h becomes "/tmp/h/.config".
  if (auto pos = out.find("$HOME"); pos != std::string::npos) out.replace(pos, 5, home);
  return out;
}

// A temporary home with none of the installer's variables set.
class SkillInstall : public ::testing::Test {
 protected:
  // Passing std::nullopt unsets a variable. This way variables in the test runner's own
  // environment cannot move the roots.
  void SetUp() override {
    env_.set("HOME", home_.path());
    for (const char* name : {"XDG_CONFIG_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME"}) {
      env_.set(name, std::nullopt);
    }
  }

  std::string home(const std::string& rel) const { return home_ / rel; }

  // EXPECT rather than ASSERT lets this return a value. On failure the test goes on with an empty
  // Roots.
  Roots roots() const {
    auto r = Roots::from_env();
    EXPECT_TRUE(r.has_value());
    return r.value_or(Roots{});
  }

  ScratchDir home_;
  ScopedEnv env_;
};

// A home of its own where only Cline is present, so the one target is
// .agents/skills/wakelantern.
struct ClineHome {
  // The .cline folder is what marks Cline as present, and its target is the shared .agents folder.
  ClineHome() {
    env.set("HOME", dir.path());
    stdfs::create_directories(dir / ".cline");
  }
  std::string folder() const { return dir / ".agents/skills/wakelantern"; }

  ScratchDir dir;
  ScopedEnv env;
};

// The text must match the golden file byte for byte. Then its shape is pinned down.
TEST(SkillText, MatchesTheGoldenCopyByteForByte) {
  const std::string golden = read_file(WL_GOLDEN_DIR "/SKILL.md");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(std::string(SKILL_TEXT), golden);

  // There are 53 line feeds and getline also gives 53 lines, so the last character is a line feed.
  // Without one, getline would give 54.
  EXPECT_EQ(std::count(SKILL_TEXT.begin(), SKILL_TEXT.end(), '\n'), 53);
  EXPECT_EQ(SKILL_TEXT.find('\r'), std::string_view::npos);
  EXPECT_TRUE(SKILL_TEXT.ends_with("rely on.\n"));

  std::vector<std::string> lines;
  std::istringstream in{std::string(SKILL_TEXT)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 53u);
  EXPECT_EQ(lines[1], "name: wakelantern");
  EXPECT_EQ(lines[17], "wakelantern cargo build --release");
  // One character outside ASCII, U+203A in line 25.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool ascii = std::all_of(lines[i].begin(), lines[i].end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    EXPECT_EQ(ascii, i != 24) << "line " << i + 1;
  }
  // U+203A takes three bytes in UTF-8. That is why exactly three bytes of 0x80 or above are
  // expected on that line.
  EXPECT_EQ(std::count_if(lines[24].begin(), lines[24].end(),
                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
            3);
  EXPECT_NE(lines[24].find("wakelantern \xE2\x80\xBA ..."), std::string::npos);
}

struct RootsCase {
  const char* name;
  std::map<std::string, std::string> env;  // values may use $HOME
  Roots expected;                          // values may use $HOME
};

// Empty variables count as unset, set values are kept as given (relative paths and doubled slashes
// included), and a HOME of "/tmp/h/" still gives "/tmp/h/.config" with no doubled separator.
TEST_F(SkillInstall, RootsFollowTheEnvironmentAndTreatEmptyAsUnset) {
  const RootsCase cases[] = {
      {"unset", {}, {"$HOME", "$HOME/.config", "$HOME/.claude", "$HOME/.codex"}},
      {"empty",
       {{"XDG_CONFIG_HOME", ""}, {"CLAUDE_CONFIG_DIR", ""}, {"CODEX_HOME", ""}},
       {"$HOME", "$HOME/.config", "$HOME/.claude", "$HOME/.codex"}},
      {"set, taken as given",
       {{"XDG_CONFIG_HOME", "/x/cfg"}, {"CLAUDE_CONFIG_DIR", "rel/c"}, {"CODEX_HOME", "/x//cx/"}},
       {"$HOME", "/x/cfg", "rel/c", "/x//cx/"}},
      {"home with a trailing separator",
       {{"HOME", "$HOME/"}},
       {"$HOME/", "$HOME/.config", "$HOME/.claude", "$HOME/.codex"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This ScopedEnv holds only the case's own settings, on top of the fixture's HOME and unset
    // variables.
    ScopedEnv local;
    for (const auto& [name, value] : c.env) local.set(name, expand(value, home_.path()));
    auto r = Roots::from_env();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->home, expand(c.expected.home, home_.path()));
    EXPECT_EQ(r->config, expand(c.expected.config, home_.path()));
    EXPECT_EQ(r->claude, expand(c.expected.claude, home_.path()));
    EXPECT_EQ(r->codex, expand(c.expected.codex, home_.path()));
  }
}

// An empty HOME falls back to the account entry's home folder. That check runs only when the
// account has a non-empty pw_dir.
TEST_F(SkillInstall, RootsFallBackToTheAccountEntryAndElseToNothing) {
  env_.set("HOME", "");
  passwd* entry = getpwuid(getuid());
  if (entry && entry->pw_dir && *entry->pw_dir) {
    auto r = Roots::from_env();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->home, entry->pw_dir);
  }

  // The rest needs root: with HOME unset and no account entry, from_env yields no Roots.
  WL_REQUIRE_ROOT("only a user without an account entry has no home folder");
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(test::as_user_without_entry([] { return Roots::from_env() ? "roots" : "none"; }),
            "none");
}

struct ExpectedTarget {
  std::vector<std::string> agents;
  std::string path;  // may use $HOME
  Kind kind;
};

struct DetectCase {
  const char* name;
  std::vector<std::string> dirs;             // under $HOME
  std::map<std::string, std::string> files;  // under $HOME: content
  std::map<std::string, std::string> env;    // values may use $HOME
  std::vector<ExpectedTarget> expected;
};

// Detection and grouping. In "'..' is not resolved", the Claude Code target is written first.
// Cline's target reaches the same file under another spelling, so it finds the current copy and
// reports Unchanged. In "XDG_CONFIG_HOME moves the config agents", .config/goose is not found
// because the config root is now xdg.
TEST_F(SkillInstall, FindsAgentsAndGroupsThemByFolder) {
  const std::string agents = "$HOME/.agents/skills/wakelantern";
  const DetectCase cases[] = {
      {"no agent", {}, {}, {}, {}},
      {"CODEX_HOME alone",
       {"codex-home"},
       {},
       {{"CODEX_HOME", "$HOME/codex-home"}},
       {{{"Codex"}, agents, Kind::Written}}},
      {"the shared folder, agents in table order",
       {".config/zed", ".warp", ".cline", ".codex"},
       {},
       {},
       {{{"Codex", "Cline", "Warp", "Zed"}, agents, Kind::Written}}},
      {"targets in the order of their first agent",
       {".config/opencode", ".cursor", ".cline", ".claude"},
       {},
       {},
       {{{"Claude Code"}, "$HOME/.claude/skills/wakelantern", Kind::Written},
        {{"Cline"}, agents, Kind::Written},
        {{"Cursor"}, "$HOME/.cursor/skills/wakelantern", Kind::Written},
        {{"OpenCode"}, "$HOME/.config/opencode/skills/wakelantern", Kind::Written}}},
      {"CLAUDE_CONFIG_DIR where another target lies, spelled differently",
       {".agents", ".cline"},
       {},
       {{"CLAUDE_CONFIG_DIR", "$HOME//.agents/./"}},
       {{{"Claude Code", "Cline"}, "$HOME//.agents/./skills/wakelantern", Kind::Written}}},
      {"'..' is not resolved, so the same file counts twice",
       {".agents", ".cline"},
       {},
       {{"CLAUDE_CONFIG_DIR", "$HOME/.agents/../.agents"}},
       {{{"Claude Code"}, "$HOME/.agents/../.agents/skills/wakelantern", Kind::Written},
        {{"Cline"}, agents, Kind::Unchanged}}},
      {"empty variables behave as unset",
       {".claude", ".codex", ".config/zed"},
       {},
       {{"XDG_CONFIG_HOME", ""}, {"CLAUDE_CONFIG_DIR", ""}, {"CODEX_HOME", ""}},
       {{{"Claude Code"}, "$HOME/.claude/skills/wakelantern", Kind::Written},
        {{"Codex", "Zed"}, agents, Kind::Written}}},
      {"XDG_CONFIG_HOME moves the config agents",
       {"xdg/zed", "xdg/amp", ".config/goose"},
       {},
       {{"XDG_CONFIG_HOME", "$HOME/xdg"}},
       {{{"Zed"}, agents, Kind::Written},
        {{"Amp"}, "$HOME/xdg/agents/skills/wakelantern", Kind::Written}}},
      {"a file as presence path counts; Antigravity beside Gemini CLI",
       {".gemini/antigravity"},
       {{".config/zed", "not a folder"}},
       {},
       {{{"Zed"}, agents, Kind::Written},
        {{"Gemini CLI"}, "$HOME/.gemini/skills/wakelantern", Kind::Written},
        {{"Antigravity"}, "$HOME/.gemini/config/skills/wakelantern", Kind::Written}}},
      {"one failed target does not stop the next",
       {".claude/skills/wakelantern/SKILL.md", ".kiro"},
       {},
       {},
       {{{"Claude Code"}, "$HOME/.claude/skills/wakelantern", Kind::Failed},
        {{"Kiro"}, "$HOME/.kiro/skills/wakelantern", Kind::Written}}},
  };
  // Each case builds its own empty home and points HOME at it, so the fixture's home stays
  // untouched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir fresh;
    ScopedEnv local;
    local.set("HOME", fresh.path());
    for (const auto& d : c.dirs) stdfs::create_directories(fresh / d);
    for (const auto& [f, content] : c.files) write_file(fresh / f, content);
    for (const auto& [name, value] : c.env) local.set(name, expand(value, fresh.path()));

    auto targets = install(roots());
    ASSERT_EQ(targets.size(), c.expected.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& want = c.expected[i];
      EXPECT_EQ(targets[i].agents, want.agents);
      EXPECT_EQ(targets[i].path, expand(want.path, fresh.path()));
      EXPECT_EQ(targets[i].result.kind, want.kind) << targets[i].result.text;
      // Only targets reported Written or Unchanged must hold the current text. Failed ones may
      // hold anything.
      if (want.kind == Kind::Written || want.kind == Kind::Unchanged) {
        EXPECT_EQ(read_file(targets[i].path + "/SKILL.md"), SKILL_TEXT);
      }
    }
    // When no agent is found, install must not create any folder.
    if (c.expected.empty()) {
      EXPECT_TRUE(stdfs::is_empty(fresh.path())) << "nothing may be created when no agent is found";
    }
  }
}

struct StepCase {
  const char* name;
  std::function<void(const std::string& folder)> prepare;  // gets the wakelantern folder
  TargetResult expected;
  std::string inspect;                 // appended to the folder: what to look at afterwards
  std::optional<std::string> content;  // what it must hold; nothing: it must not exist (if named)
};

// own_old carries the marker line "name: wakelantern" followed by a line feed. A copy is taken as
// ours when that line appears anywhere, even inside hand-edited text. bare_marker lacks the final
// line feed, so it counts as foreign.
TEST_F(SkillInstall, DecidesPerFolderWhatToDo) {
  const std::string own_old = "---\nname: wakelantern\ndescription: older\n---\n";
  const std::string foreign = "---\nname: other\ndescription: theirs\n---\n";
  const std::string bare_marker = "---\ndescription: theirs\nname: wakelantern";
  // It holds the marker but ends in a byte pair that is not valid UTF-8, so the read must fail
  // rather than treat the file as ours.
  const std::string not_utf8 = "name: wakelantern\n\xC3\x28";
  const std::string ours(SKILL_TEXT);
  const auto skill_md = [](std::string content) {
    return [content](const std::string& f) { write_file(f + "/SKILL.md", content); };
  };
  // In the FIFO case, inspect is empty and content is unset, so nothing is checked afterwards
  // beyond install returning. In the "a file where the folder should be" case, the folder path
  // itself is read back and must still hold "x".
  const StepCase cases[] = {
      {"nothing there yet", [](const std::string&) {}, TargetResult::written(), "/SKILL.md", ours},
      {"our older copy", skill_md(own_old), TargetResult::written(), "/SKILL.md", ours},
      {"the marker inside a hand-edited copy", skill_md("# notes\n" + own_old + "more"),
       TargetResult::written(), "/SKILL.md", ours},
      {"already current", skill_md(ours), TargetResult::unchanged(), "/SKILL.md", ours},
      {"a foreign skill", skill_md(foreign),
       TargetResult::skipped("another skill uses this folder"), "/SKILL.md", foreign},
      {"the marker without its line feed", skill_md(bare_marker),
       TargetResult::skipped("another skill uses this folder"), "/SKILL.md", bare_marker},
      {"the folder is a link, even to a copy of ours",
       [&](const std::string& f) {
         write_file(f + "-real/SKILL.md", own_old);
         // The link stands where the target folder goes. The copy it reaches must stay as it was,
         // even though that copy is ours.
         stdfs::create_directory_symlink(f + "-real", f);
       },
       TargetResult::skipped("a link someone else manages"), "-real/SKILL.md", own_old},
      {"a dangling link in the folder's place",
       [](const std::string& f) { stdfs::create_directory_symlink(f + "-gone", f); },
       TargetResult::skipped("a link someone else manages"), "-gone", std::nullopt},
      {"SKILL.md is a folder",
       [](const std::string& f) { stdfs::create_directories(f + "/SKILL.md"); },
       TargetResult::failed("Is a directory"), "/SKILL.md/SKILL.md", std::nullopt},
      {"SKILL.md is not UTF-8, though it holds the marker", skill_md(not_utf8),
       TargetResult::failed("Not valid UTF-8"), "/SKILL.md", not_utf8},
      {"SKILL.md is a FIFO nobody writes to: no hang",
       [](const std::string& f) {
         stdfs::create_directories(f);
         ASSERT_EQ(mkfifo((f + "/SKILL.md").c_str(), 0600), 0);
       },
       TargetResult::skipped("another skill uses this folder"), "", std::nullopt},
      {"a file where the folder should be", [](const std::string& f) { write_file(f, "x"); },
       TargetResult::failed("Not a directory"), "", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClineHome fresh;
    // .agents/skills is made up front so that prepare can place links and files directly at the
    // folder's path.
    stdfs::create_directories(fresh.dir / ".agents/skills");
    const std::string folder = fresh.folder();
    c.prepare(folder);

    auto targets = install(roots());
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].result.kind, c.expected.kind);
    EXPECT_EQ(targets[0].result.text, c.expected.text);
    // With content set, the inspected path must hold it. With content unset, a non-empty inspect
    // path must not exist. An empty one checks nothing.
    if (c.content) {
      EXPECT_EQ(read_file(folder + c.inspect), *c.content);
    } else if (!c.inspect.empty()) {
      EXPECT_FALSE(stdfs::exists(folder + c.inspect));
    }
  }
}

// /dev/zero never ends, so the read is capped at 1048576 bytes (1 MiB) and reports a failure
// naming the file. The link itself is left in place.
TEST_F(SkillInstall, ASkillFileThatNeverEndsFailsInsteadOfFillingMemory) {
  ClineHome fresh;
  const std::string folder = fresh.folder();
  stdfs::create_directories(folder);
  stdfs::create_symlink("/dev/zero", folder + "/SKILL.md");

  auto targets = install(roots());
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].result,
            TargetResult::failed(folder + "/SKILL.md is larger than 1048576 bytes"));
  EXPECT_TRUE(stdfs::is_symlink(folder + "/SKILL.md")) << "left as it is";
}

TEST_F(SkillInstall, CreatesMissingFoldersWithTheUsualPermissions) {
  stdfs::create_directories(home(".cline"));
  // With umask 022, new folders come out 0755 and the new SKILL.md 0644. The old mask is restored
  // right after install.
  mode_t mask = umask(022);
  auto targets = install(roots());
  umask(mask);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].result, TargetResult::written());
  for (const char* rel : {".agents", ".agents/skills", ".agents/skills/wakelantern"}) {
    struct stat st {};
    ASSERT_EQ(stat(home(rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << rel;
  }
  struct stat st {};
  ASSERT_EQ(stat(home(".agents/skills/wakelantern/SKILL.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A link named SKILL.md is replaced by a regular file. Whatever it pointed to is left alone, and a
// dangling link's target is never created.
TEST_F(SkillInstall, NeverWritesThroughALinkNamedSkillMd) {
  const std::string own_old = "---\nname: wakelantern\ndescription: older\n---\n";
  struct Case {
    const char* what;
    std::optional<std::string> outside;  // what the link reaches; nothing: it dangles
  };
  const Case cases[] = {
      {"a dangling link", std::nullopt},
      {"a link to an older copy of ours elsewhere", own_old},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClineHome fresh;
    const std::string folder = fresh.folder();
    const std::string outside = fresh.dir / "outside/SKILL.md";
    stdfs::create_directories(folder);
    stdfs::create_directories(fresh.dir / "outside");
    if (c.outside) write_file(outside, *c.outside);
    stdfs::create_symlink(outside, folder + "/SKILL.md");

    auto targets = install(roots());
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].result, TargetResult::written());
    EXPECT_EQ(stdfs::symlink_status(folder + "/SKILL.md").type(), stdfs::file_type::regular);
    EXPECT_EQ(read_file(folder + "/SKILL.md"), SKILL_TEXT);
    EXPECT_EQ(stdfs::exists(outside), c.outside.has_value());
    if (c.outside) {
      EXPECT_EQ(read_file(outside), *c.outside);
    }
  }
}

TEST_F(SkillInstall, AWriteCutShortLeavesTheOldCopyInPlace) {
  // A write that stops after a few bytes, as a crash or a full disk would
  // stop it: the old copy must survive whole, or the next run would take
  // the stub for someone else's skill and leave it for good.
  const std::string own_old = "---\nname: wakelantern\ndescription: older\n---\n";
  stdfs::create_directories(home(".cline"));
  const std::string file = home(".agents/skills/wakelantern/SKILL.md");
  write_file(file, own_old);

  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  // Only the soft limit drops to 8 bytes. The hard limit stays, so the old limit can be set back.
  const struct rlimit tiny { 8, limit.rlim_max };
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large") instead of
  // killing the test process. The handler and limit are restored before any assertion can return
  // early.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto cut = install(roots());
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous);

  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].result, TargetResult::failed("File too large"));
  EXPECT_EQ(read_file(file), own_old);
  // The first entry the folder lists must be SKILL.md itself, not a leftover temporary file.
  EXPECT_EQ(stdfs::directory_iterator(home(".agents/skills/wakelantern"))->path(), file)
      << "no temporary file is left behind";

  // With the limit lifted, the intact old copy is still recognised as ours and gets replaced.
  auto next = install(roots());
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].result, TargetResult::written());
  EXPECT_EQ(read_file(file), SKILL_TEXT);
}

TEST_F(SkillInstall, ANewCopyFollowsTheUmaskAndAReplacedOneKeepsItsMode) {
  struct Case {
    const char* what;
    std::optional<mode_t> before;  // an older copy of ours with this mode; nothing: no file
    mode_t after;
  };
  const Case cases[] = {
      {"a new file", std::nullopt, 0664},
      {"an older copy", 0640, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClineHome fresh;
    const std::string file = fresh.folder() + "/SKILL.md";
    if (c.before) {
      write_file(file, "---\nname: wakelantern\n---\n");
      ASSERT_EQ(chmod(file.c_str(), *c.before), 0);
    }
    // With umask 002, a new file comes out 0664. A replaced copy instead keeps its earlier 0640.
    const mode_t mask = umask(002);
    auto targets = install(roots());
    umask(mask);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].result, TargetResult::written());
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
  }
}

TEST_F(SkillInstall, SecondRunIsUpToDateAndTouchesNothing) {
  for (const char* d : {".claude", ".codex", ".cursor", ".config/crush"}) {
    stdfs::create_directories(home(d));
  }
  auto first = install(roots());
  ASSERT_EQ(first.size(), 4u);

  // Back-date everything so that any write shows, whatever the clock's grain.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const auto& t : first) {
    ASSERT_EQ(t.result, TargetResult::written());
    for (const std::string& p : {t.path, t.path + "/SKILL.md"}) {
      ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), past, 0), 0) << p;
    }
  }

  // A second run must report Unchanged for every target. The folders' mtimes are checked too,
  // since creating and removing a temporary file in a folder would also change its mtime.
  auto second = install(roots());
  ASSERT_EQ(second.size(), 4u);
  for (const auto& t : second) {
    SCOPED_TRACE(t.path);
    EXPECT_EQ(t.result, TargetResult::unchanged());
    for (const std::string& p : {t.path, t.path + "/SKILL.md"}) {
      struct stat st {};
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, past[1].tv_sec) << p;
      EXPECT_EQ(st.st_mtim.tv_nsec, 0) << p;
    }
  }
}

TEST_F(SkillInstall, RefreshLogsEachFailedTargetOnce) {
  // A folder named SKILL.md makes the Claude Code target fail, while Kiro must still be installed.
  stdfs::create_directories(home(".claude/skills/wakelantern/SKILL.md"));
  stdfs::create_directories(home(".kiro"));

  ::testing::internal::CaptureStderr();
  refresh_pass();
  const std::string log = ::testing::internal::GetCapturedStderr();

  // MatchesRegex must match the whole captured output. So exactly one warning line is allowed for
  // the failed target, with any timestamp inside the brackets.
  EXPECT_THAT(log, ::testing::MatchesRegex(
                       "\\[[^]]+ WARN wakelantern_lib::skill_install\\] Could not install the "
                       "skill in " +
                       home(".claude/skills/wakelantern") + ": Is a directory\n"));
  EXPECT_EQ(read_file(home(".kiro/skills/wakelantern/SKILL.md")), SKILL_TEXT);
}

TEST_F(SkillInstall, RefreshWithoutHomeDoesNothing) {
  WL_REQUIRE_ROOT("only a user without an account entry has no home folder");
  env_.set("HOME", std::nullopt);
  // Without a home there is nothing to install and nothing to report, so stderr must stay empty.
  EXPECT_EQ(test::as_user_without_entry([] {
              ::testing::internal::CaptureStderr();
              refresh_pass();
              return ::testing::internal::GetCapturedStderr();
            }),
            "");
}

TEST_F(SkillInstall, BackgroundRefreshInstallsOnItsOwnThread) {
  stdfs::create_directories(home(".cline"));
  const std::string file = home(".agents/skills/wakelantern/SKILL.md");

  // The call returns at once with a Finished handle.
  const Finished finished = refresh_in_background();

  // The 60-second bound turns a hang into a failure instead of a stuck test run.
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(read_file(file), SKILL_TEXT);
}

}  // namespace
}  // namespace wl::skill_install
