/*
 * Tests the path helpers: where the support folder lies for a given environment, how tilde
 * shortens home-relative paths, how the private support folder is created, tightened or refused,
 * and how the control token is written and read. PathsPrivateFolder points XDG_CONFIG_HOME into a
 * scratch folder and sets umask 022 for the test, restoring the old mask in TearDown, so modes can
 * be compared exactly. Its check helper plants an object at the folder's path and requires
 * existing_support_dir, ensure_support_dir and write_token to agree on acceptance or on the same
 * message. PathsToken reuses that fixture for ctl.token; tests marked WL_REQUIRE_ROOT need root.
 */
#include "paths/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "common/scratch.h"

namespace wl::paths {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

// The last component of every support folder path.
constexpr const char* kId = "app.marrowby.wakelantern";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// chmod after writing sets the mode whatever the umask; ofstream truncates an existing file first.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// lstat reports a link's own mode rather than its target's; the mask keeps the permission, setuid,
// setgid and sticky bits and drops the type.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The uid of the "nobody" entry, or a fixed fallback when the user database has none.
uid_t nobody() {
  const passwd* pw = ::getpwnam("nobody");
  return pw ? pw->pw_uid : 65534;
}

using MaybeText = std::optional<std::string>;

// nullopt leaves a variable unset; an empty string sets it empty, and the cases treat the two
// alike.
struct SupportDirCase {
  MaybeText xdg, home, tmpdir;
  std::string want;
};

TEST(PathsSupportDir, FollowsTheEnvironment) {
  const passwd* pw = ::getpwuid(::getuid());
  const std::string own_home = pw ? pw->pw_dir : "";
  const std::string id = kId;
  // An absolute XDG_CONFIG_HOME wins with its trailing slash dropped; a relative or empty one
  // falls back to HOME/.config; an empty or unset HOME falls back to the running user's home from
  // the user database.
  const SupportDirCase cases[] = {
      {"/x/cfg", "/home/ann", "/t", "/x/cfg/" + id},
      {"/x/cfg/", "/home/ann", "/t", "/x/cfg/" + id},
      {"rel/cfg", "/home/ann", "/t", "/home/ann/.config/" + id},
      {"", "/home/ann", "/t", "/home/ann/.config/" + id},
      {std::nullopt, "/home/ann/", "/t", "/home/ann/.config/" + id},
      {std::nullopt, "", "/t", own_home + "/.config/" + id},
      {std::nullopt, std::nullopt, "/t", own_home + "/.config/" + id},
  };
  for (const auto& c : cases) {
    // A fresh ScopedEnv per case, so each iteration starts from the outer environment.
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", c.xdg).set("HOME", c.home).set("TMPDIR", c.tmpdir);
    EXPECT_EQ(support_dir(), c.want);
  }
}

TEST(PathsSupportDir, FallsBackToTheTemporaryFolderWithoutAHome) {
  WL_REQUIRE_ROOT("to run as a user without a home folder");
  const std::string id = kId;
  // With no home anywhere, TMPDIR is used, or /tmp when TMPDIR is empty or unset; an absolute
  // XDG_CONFIG_HOME still wins.
  const SupportDirCase cases[] = {
      {std::nullopt, std::nullopt, "/var/tmp/x", "/var/tmp/x/" + id},
      {"rel/cfg", "", "/var/tmp/x", "/var/tmp/x/" + id},
      {std::nullopt, std::nullopt, "", "/tmp/" + id},
      {std::nullopt, std::nullopt, std::nullopt, "/tmp/" + id},
      {"/x/cfg", std::nullopt, std::nullopt, "/x/cfg/" + id},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", c.xdg).set("HOME", c.home).set("TMPDIR", c.tmpdir);
    // support_dir runs through as_user_without_entry, so the user-database fallback finds no home.
    EXPECT_EQ(test::as_user_without_entry(support_dir), c.want);
  }
}

TEST(PathsTilde, ShowsHomeRelativePaths) {
  struct Case {
    std::string home, path, want;
  };
  // Home matches only at a component boundary, so /home/anna stays; slashes and "." next to the
  // home prefix or at the end are dropped while inner ones and ".." stay; invalid UTF-8 becomes
  // U+FFFD, e.g. the lone-byte pair \xFF\xFE gives two; with home "/" every absolute path starts
  // with ~.
  const Case cases[] = {
      {"/home/ann", "/home/ann", "~"},
      {"/home/ann", "/home/ann/", "~"},
      {"/home/ann", "/home/ann/.", "~"},
      {"/home/ann", "/home/ann/src/app", "~/src/app"},
      {"/home/ann", "/home/ann//src/app/", "~/src/app"},
      {"/home/ann", "/home/ann/./src/./", "~/src"},
      {"/home/ann", "/home//ann/./x", "~/x"},
      {"/home/ann", "/home/ann/a//b/./c", "~/a//b/./c"},
      {"/home/ann", "/home/ann/src/../x", "~/src/../x"},
      {"/home/ann", "/home/ann/..", "~/.."},
      {"/home/ann", "/home/anna/x", "/home/anna/x"},
      {"/home/ann", "/home/an", "/home/an"},
      {"/home/ann", "/home", "/home"},
      {"/home/ann", "/srv/x", "/srv/x"},
      {"/home/ann", "home/ann/x", "home/ann/x"},
      {"/home/ann", "", ""},
      {"/home/ann", "/home/ann/caf\xC3\xA9/\xFF\xFEx", "~/caf\u00E9/\uFFFD\uFFFDx"},
      {"/home/ann", "/home/ann/\xE2\x82", "~/\uFFFD"},
      {"/home/ann", "/srv/\xC0\xAF", "/srv/\uFFFD\uFFFD"},
      {"/home/ann/", "/home/ann/x", "~/x"},
      {"/home/ann/./", "/home/ann/x", "~/x"},
      {"/", "/", "~"},
      {"/", "/srv/x", "~/srv/x"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("HOME", c.home);
    EXPECT_EQ(tilde(c.path), c.want) << "home " << c.home << ", path " << c.path;
  }
}

// Declared early so the fixture can name it in check's signature before its definition.
struct PlantedCase;

class PathsPrivateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_CONFIG_HOME", scratch_ / "cfg");
    // With mask 022, new folders come out 0755, which the parent check relies on.
    old_umask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_umask_); }

  // The path support_dir gives for an absolute XDG_CONFIG_HOME.
  std::string dir() const { return scratch_ / "cfg/" + kId; }
  // Plants something at the folder's path and checks what becomes of it.
  void check(const PlantedCase& c);

  ScratchDir scratch_;
  ScopedEnv env_;
  mode_t old_umask_ = 0;
};

TEST_F(PathsPrivateFolder, CreatesTheFolderPrivateWithItsParents) {
  // Missing parents are made too; the parent gets 0755 (0777 less the 022 mask) and the folder
  // itself 0700.
  auto made = ensure_support_dir();
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, dir());
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(mode_of(scratch_ / "cfg"), 0755u);

  // A mask that would take the owner's own bits does not leave it unusable.
  ASSERT_EQ(::rmdir(dir().c_str()), 0);
  ::umask(0277);
  // Under mask 0277 a plain 0700 would come out 0500; the folder still ends 0700.
  ASSERT_TRUE(ensure_support_dir());
  EXPECT_EQ(mode_of(dir()), 0700u);
}

TEST_F(PathsPrivateFolder, ReadersFindTheFolderWithoutMakingOrChangingIt) {
  // Looking up a missing folder reports NotFound and creates no parents.
  auto missing = existing_support_dir();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoError::Kind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "cfg"));

  ASSERT_TRUE(create_folders(dir()));
  // Readers accept a 0755 folder and leave it as is; only ensure_support_dir tightens.
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  auto found = existing_support_dir();
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(*found, dir());
  EXPECT_EQ(mode_of(dir()), 0755u);
}

TEST_F(PathsPrivateFolder, TightensAFolderOfOursThatOthersCanReach) {
  // Each loose mode, even 0701 with only others' search bit, ends 0700; create_folders must
  // succeed on an existing folder on later rounds.
  for (mode_t loose : {0777u, 0775u, 0755u, 0750u, 0701u}) {
    ASSERT_TRUE(create_folders(dir()));
    ASSERT_EQ(::chmod(dir().c_str(), loose), 0);
    auto made = ensure_support_dir();
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_EQ(mode_of(dir()), 0700u) << std::oct << loose;
  }
}

struct PlantedCase {
  const char* what;
  // Receives the folder's path and a sibling path to use as a link target.
  std::function<void(const std::string& path, const std::string& elsewhere)> make;
  std::string message_end;  // empty: accepted
};

void PathsPrivateFolder::check(const PlantedCase& c) {
  SCOPED_TRACE(c.what);
  const std::string elsewhere = scratch_ / "elsewhere";
  // Each case starts from an empty cfg folder and no sibling.
  std::filesystem::remove_all(scratch_ / "cfg");
  std::filesystem::remove_all(elsewhere);
  ASSERT_TRUE(create_folders(scratch_ / "cfg"));
  c.make(dir(), elsewhere);
  // Taken with lstat, so a planted link's own mode is recorded.
  const mode_t before = mode_of(dir());

  // Readers judge the folder as the writers do, without touching it.
  auto existing = existing_support_dir();
  // The reader must not change the mode of what it found.
  EXPECT_EQ(mode_of(dir()), before);
  auto made = ensure_support_dir();
  if (c.message_end.empty()) {
    ASSERT_TRUE(existing) << existing.error().text;
    EXPECT_EQ(*existing, dir());
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_EQ(*made, dir());
    return;
  }
  ASSERT_FALSE(existing);
  // Each message is the folder's path followed by the case's ending.
  EXPECT_EQ(existing.error().text, dir() + c.message_end);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, dir() + c.message_end);
  EXPECT_EQ(mode_of(dir()), before) << "a refused path is left alone";

  // The token writer goes through the same check and leaves nothing behind.
  auto token = write_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text, dir() + c.message_end);
  // symlink_status, so even a dangling link left at the token's path would count.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir() + "/ctl.token")));
}

TEST_F(PathsPrivateFolder, RefusesWhatIsNotAFolder) {
  const PlantedCase cases[] = {
      {"regular file", [](auto& p, auto&) { write_file(p, "x"); }, " is not a folder"},
      {"link to a file",
       [](auto& p, auto& elsewhere) {
         write_file(elsewhere, "x");
         ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0);
       },
       " is not a folder"},
      {"our link to our folder",
       [](auto& p, auto& elsewhere) {
         ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0);
       },
       ""},
  };
  // Both outcomes are checked by check: a message, or acceptance by all three helpers.
  for (const auto& c : cases) check(c);
}

TEST_F(PathsPrivateFolder, AFolderThatRefusesLinksIsNeverReachedThroughOne) {
  const std::string elsewhere = scratch_ / "elsewhere";
  const std::string link = scratch_ / "icons";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);

  // Refuse rejects a link even to our own folder, and the target keeps 0755.
  auto refused = ensure_private_folder(link, FolderLinks::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, link + " is not a folder");
  EXPECT_EQ(mode_of(elsewhere), 0755u) << "nothing is changed where the link points";

  // FollowOwn follows our own link and tightens the target to 0700.
  auto followed = ensure_private_folder(link, FolderLinks::FollowOwn);
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(mode_of(elsewhere), 0700u);
}

TEST_F(PathsPrivateFolder, RefusesWhatAnotherUserOwns) {
  WL_REQUIRE_ROOT("to give a folder to another user");
  const PlantedCase cases[] = {
      {"folder of another user",
       [](auto& p, auto&) {
         // chmod after mkdir because the 022 mask would leave 0755.
         ASSERT_EQ(::mkdir(p.c_str(), 0777), 0);
         ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
         ASSERT_EQ(::chown(p.c_str(), nobody(), nobody()), 0);
       },
       " is owned by another user"},
      {"another user's link to our folder",
       [](auto& p, auto& elsewhere) {
         ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0);
         // lchown gives the link itself to another user, not its target.
         ASSERT_EQ(::lchown(p.c_str(), nobody(), nobody()), 0);
       },
       " is owned by another user"},
      {"our link to another user's folder",
       [](auto& p, auto& elsewhere) {
         ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
         // The target belongs to another user while the link is ours.
         ASSERT_EQ(::chown(elsewhere.c_str(), nobody(), nobody()), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0);
       },
       " is owned by another user"},
  };
  for (const auto& c : cases) check(c);
}

class PathsToken : public PathsPrivateFolder {};

// Checks 32 lowercase hex digits with '4' at index 12 and one of 8, 9, a, b at index 16.
bool has_token_form(const std::string& t) {
  if (t.size() != 32) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return t[12] == '4' && std::string("89ab").find(t[16]) != std::string::npos;
}

TEST_F(PathsToken, WritesAFreshPrivateTokenEachTime) {
  const std::string file = dir() + "/ctl.token";
  std::set<std::string> seen;
  // Three writes: each token must have that form, fill the file exactly with mode 0600, differ
  // from the earlier ones, and read back unchanged.
  for (int round = 0; round < 3; ++round) {
    auto token = write_token();
    ASSERT_TRUE(token) << token.error().text;
    EXPECT_TRUE(has_token_form(*token)) << *token;
    EXPECT_EQ(read_file(file), *token);  // 32 bytes, nothing around them
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_TRUE(seen.insert(*token).second) << "token repeated: " << *token;
    auto back = read_token();
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, *token);
  }
}

TEST_F(PathsToken, ReplacesAnyEarlierFile) {
  const std::string file = dir() + "/ctl.token";
  const std::string other = scratch_ / "other";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // A longer old file, a read-only one, a link to another file, and a mask that would strip the
  // owner's bits.
  const Case cases[] = {
      {"readable by all", [&] { write_file(file, "old token that is much longer", 0644); }},
      {"read-only", [&] { write_file(file, "old", 0444); }},
      {"link elsewhere",
       [&] {
         write_file(other, "keep me", 0644);
         ASSERT_EQ(::symlink(other.c_str(), file.c_str()), 0);
       }},
      {"under a mask that takes the owner's bits",
       [&] {
         write_file(file, "old", 0600);
         ::umask(0277);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::umask(022);
    // Each case starts with the folder present and no token file.
    ASSERT_TRUE(ensure_support_dir());
    std::filesystem::remove(file);
    c.make();
    auto token = write_token();
    ASSERT_TRUE(token) << token.error().text;
    EXPECT_EQ(read_file(file), *token);
    EXPECT_EQ(mode_of(file), 0600u);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    // The link is replaced by a regular file rather than written through.
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  // The link's old target keeps its contents.
  EXPECT_EQ(read_file(other), "keep me");
}

TEST_F(PathsToken, ReadsTheTokenTrimmedOrTheError) {
  const std::string file = dir() + "/ctl.token";
  ASSERT_TRUE(ensure_support_dir());

  auto missing = read_token();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoError::Kind::NotFound);

  const std::string token = "0123456789abcdef4123812345678901";
  // Leading and trailing white space is trimmed, including no-break space, ideographic space and
  // the line separator.
  for (const std::string& text :
       {token, token + "\n", " \t" + token + "\r\n", "\u00A0\u3000" + token + "\u2028"}) {
    write_file(file, text, 0600);
    auto got = read_token();
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, token);
  }

  // A byte that is not valid UTF-8 makes the content InvalidData.
  write_file(file, token + "\xFF", 0600);
  auto broken = read_token();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, IoError::Kind::InvalidData);
}

TEST_F(PathsToken, ReadsOnlyARegularFileOfSensibleSize) {
  // None of these may hang or fill memory: the command line reads the token
  // before every request.
  const std::string file = dir() + "/ctl.token";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  // A FIFO, a link to a device, a folder, and a file one byte over the 4096 limit are each
  // rejected with InvalidData and a message.
  const Case cases[] = {
      {"a FIFO that nobody writes", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       file + " is not a regular file"},
      {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", file.c_str()), 0); },
       file + " is not a regular file"},
      {"a folder", [&] { ASSERT_EQ(::mkdir(file.c_str(), 0700), 0); },
       file + " is not a regular file"},
      {"a file far larger than a token", [&] { write_file(file, std::string(4097, ' '), 0600); },
       file + " is larger than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ensure_support_dir());
    std::filesystem::remove(file);
    c.make();
    auto got = read_token();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, IoError::Kind::InvalidData);
    EXPECT_EQ(got.error().text, c.error);
  }

  // White space around the token up to the limit is still fine.
  std::filesystem::remove(file);
  const std::string token = "0123456789abcdef4123812345678901";
  // Exactly 4096 bytes: the 32-byte token plus 4064 line feeds, accepted and trimmed.
  write_file(file, token + std::string(4096 - token.size(), '\n'), 0600);
  auto padded = read_token();
  ASSERT_TRUE(padded) << padded.error().text;
  EXPECT_EQ(*padded, token);
}

}  // namespace
}  // namespace wl::paths
