/*
 * Tests the controller's settings file end to end, under a scratch XDG_CONFIG_HOME. Loading takes
 * the file or falls back to the defaults and writes nothing. set parses a key and value, stores it
 * and rewrites the whole file. save reports folder and file failures with fixed messages and
 * leaves links, foreign folders and non-regular files as they were. Every path helper derives from
 * the one scratch root, so each case can wipe it with remove_all and build its own layout. Tests
 * that touch sessions install the recording facility so that holds and releases can be checked in
 * order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/scratch.h"
#include "controller/controller.h"
#include "controller/fakes.h"
#include "controller/setting_keys.h"

namespace wl::controller {
namespace {

using test::FacilityScope;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wl::test::ScopedEnv;
using wl::test::ScratchDir;
namespace fs = std::filesystem;

// The error a refused hold surfaces as: set reports this text, not the facility's own failure
// message.
constexpr const char* kUnavailable =
    "systemd-logind is not available. Wakelantern needs systemd on Linux.";
// Format string with one {} slot for the rejected text, filled by format() as in the 'never' case
// below.
constexpr const char* kBadDuration =
    "Invalid duration '{}'. Use 30m, 2h, 1h30m, 45 (minutes) or forever.";

// Reads the whole file as raw bytes; a missing or unreadable path gives an empty string instead of
// throwing, so the comparison that uses it simply fails.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  // The temporary stream truncates or creates the file and is flushed and closed at the end of the
  // statement.
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps only the permission bits, including setuid, setgid and sticky, so results compare directly
// with 0700 or 0644; a failed stat is recorded as a test failure and gives 0 from the zeroed
// struct.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Collects bare entry names to prove no temporary or stray file sits beside settings.json;
// std::set keeps them sorted for ElementsAre.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// Every field away from its default.
Settings custom() {
  Settings s;
  s.keep_display_awake = false;
  s.stop_on_battery = true;
  s.activate_at_launch = true;
  s.notify_on_end = false;
  // 5400 seconds is 1h 30m, the same value the 'default' key produces from ' 1h30m ' further down.
  s.default_seconds = 5400;
  s.hotkey = "Ctrl+Shift+K";
  s.install_updates = true;
  s.share_usage = false;
  s.signup = Signup::Done;
  return s;
}

// SetUp points XDG_CONFIG_HOME at scratch/cfg, so the controller's settings folder and file fall
// inside the scratch directory and the helpers below name the same paths the controller uses.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_CONFIG_HOME", config()); }

  std::string config() const { return scratch_ / "cfg"; }
  std::string dir() const { return config() + "/app.marrowby.wakelantern"; }
  std::string file() const { return dir() + "/settings.json"; }
  // Creates the settings folder first, because write_file does not create parent folders.
  void put(const std::string& text) {
    fs::create_directories(dir());
    write_file(file(), text);
  }

  ScratchDir scratch_;
  ScopedEnv env_;
};

// Each case writes a file, loads it and checks that load neither rewrote it nor added files. Empty
// objects and unknown keys give the defaults, a null or zero defaultSeconds both mean no default,
// a whitespace-only hotkey falls back to the default, and a hotkey with text keeps its padding.
TEST_F(SettingsFileTest, LoadTakesTheFileOrTheDefaultsAndWritesNothing) {
  Settings stored = custom();
  // The compact form with defaultSeconds null, showing that the null survives the trip through
  // load.
  stored.default_seconds = std::nullopt;
  // Builds the defaults with one change applied, so each expectation names only what differs.
  auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  struct Case {
    std::string text;
    Settings expected;
  };
  const Case cases[] = {
      {"{}", Settings{}},
      {R"({"unknownKey":[1,2]})", Settings{}},
      {settings_to_json_indented(custom()), custom()},
      {settings_to_json(stored), stored},
      {R"({"stopOnBattery":true} )"
       "\r\n\t",
       with([](Settings& s) { s.stop_on_battery = true; })},
      {R"({"defaultSeconds":null})", with([](Settings& s) { s.default_seconds = std::nullopt; })},
      {R"({"defaultSeconds":0})", with([](Settings& s) { s.default_seconds = std::nullopt; })},
      {R"({"defaultSeconds":90})", with([](Settings& s) { s.default_seconds = 90; })},
      {R"({"hotkey":"   "})", Settings{}},
      {R"({"hotkey":""})", Settings{}},
      {"{\"hotkey\":\"\xe3\x80\x80\t\"}", Settings{}},  // ideographic space, tab
      {R"({"hotkey":" Ctrl+Alt+K "})", with([](Settings& s) { s.hotkey = " Ctrl+Alt+K "; })},
      // One bad value, or bad text anywhere, discards the whole file.
      {R"({"stopOnBattery":true,"defaultSeconds":-1})", Settings{}},
      {R"({"stopOnBattery":true,"defaultSeconds":1.5})", Settings{}},
      {R"({"stopOnBattery":true,"defaultSeconds":"3600"})", Settings{}},
      {R"({"stopOnBattery":true,"stopOnBattery":true})", Settings{}},
      {R"({"stopOnBattery":true} x)", Settings{}},
      {R"({"stopOnBattery":true,"signup":"Done"})", Settings{}},
      {"{\"stopOnBattery\":true,\"hotk", Settings{}},
      {"", Settings{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(c.text);
    EXPECT_EQ(Controller::load().settings(), c.expected);
    // The file stays byte for byte as written, even when load rejected its contents.
    EXPECT_EQ(read_file(file()), c.text);
    EXPECT_THAT(names_in(dir()), ElementsAre("settings.json"));
  }
}

// A loaded controller carries the file's settings and nothing else: no session and no cached
// battery state, and ids still start at 1.
TEST_F(SettingsFileTest, LoadStartsWithNothingOn) {
  put(R"({"stopOnBattery":true})");
  Controller c = Controller::load();
  Status nothing_on;
  nothing_on.settings = c.settings();
  EXPECT_EQ(c.status(), nothing_on);
  EXPECT_FALSE(c.on_battery_cached());
  EXPECT_EQ(c.next_id(), 1u);
}

// Each layout makes the file unreadable in a different way. Load must give the defaults and must
// not create the config root when it was absent.
TEST_F(SettingsFileTest, LoadGivesTheDefaultsForWhatCannotBeRead) {
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"no folder", [] {}},
      {"no file", [&] { fs::create_directories(dir()); }},
      {"settings.json is a folder", [&] { fs::create_directories(file()); }},
      {"settings.json is a FIFO that nobody writes",
       [&] {
         fs::create_directories(dir());
         // A FIFO with no writer would block a plain blocking open, so this case completes only if
         // load does not wait on it.
         ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
       }},
      {"the support folder is a file",
       [&] {
         fs::create_directories(config());
         write_file(dir(), R"({"stopOnBattery":true})");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Wipes the whole config root so each layout starts from nothing, which is itself the 'no
    // folder' case.
    fs::remove_all(config());
    c.make();
    // Records whether the root existed before load, so the check below catches load creating it.
    const bool existed = fs::exists(config());
    EXPECT_EQ(Controller::load().settings(), Settings{});
    EXPECT_EQ(fs::exists(config()), existed) << "load made the folder";
  }
}

TEST_F(SettingsFileTest, LoadIgnoresAFolderOfAnotherUser) {
  // Needs root for chown. The folder is made world-writable and handed to another uid, and load
  // must ignore its contents and leave its mode alone.
  WL_REQUIRE_ROOT("to give the support folder to another user");
  put(R"({"stopOnBattery":true})");
  ASSERT_EQ(::chmod(dir().c_str(), 0777), 0);
  ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0);
  EXPECT_EQ(Controller::load().settings(), Settings{});
  EXPECT_EQ(mode_of(dir()), 0777u);

  // Nor does saving write into it.
  auto saved = Controller::load().save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "Could not create settings folder: " + dir() + " is owned by another user");
  EXPECT_EQ(read_file(file()), R"({"stopOnBattery":true})");
}

// parse_bool trims surrounding whitespace, including the escaped multibyte sequences shown, and
// ignores case. Anything else fails with the raw, untrimmed input quoted, including inner spaces
// and '01'.
TEST(SettingsParseBool, ReadsTheWordsTrimmedInAnyCase) {
  for (const char* yes : {"on", "yes", "true", "1", "ON", " Yes ", "\tTrUe\n", "\xc2\xa0on"})
    EXPECT_EQ(parse_bool(yes).value_or(false), true) << yes;
  for (const char* no : {"off", "no", "false", "0", "OFF", " No\r\n",
                         "\xe2\x80\xa8"
                         "FALSE"})
    EXPECT_EQ(parse_bool(no).value_or(true), false) << no;
  for (const char* bad : {"", " ", "y", "n", "01", "o n", "enabled", "\xc3\x96N"}) {
    auto r = parse_bool(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), format("Expected on or off, got '{}'.", bad));
  }
}

// Each case starts from a fresh controller and an empty config root. Accepted values must land
// both in memory and in an indented file that is the folder's only entry. Rejected ones leave
// memory at the defaults and create nothing on disk. Keys match exactly, so a different case or
// padding in a key is an error, while values are trimmed.
TEST_F(SettingsFileTest, SetParsesStoresAndSavesTheWholeFile) {
  auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  struct Case {
    std::string key, value;
    std::string error;  // empty: accepted
    Settings expected;
  };
  // 'login' takes any value and leaves Settings unchanged. 'default' reads 45 as minutes, giving
  // 2700 seconds, and 1h30m as 5400 seconds, and maps the forever words to no default.
  const Case cases[] = {
      {"battery", " YES ", "", with([](Settings& s) { s.stop_on_battery = true; })},
      {"battery", "y", "Expected on or off, got 'y'.", {}},
      {"battery", " maybe ", "Expected on or off, got ' maybe '.", {}},
      {"display", "off", "", with([](Settings& s) { s.keep_display_awake = false; })},
      {"launch", "1", "", with([](Settings& s) { s.activate_at_launch = true; })},
      {"notify", "FALSE", "", with([](Settings& s) { s.notify_on_end = false; })},
      {"update", "on", "", with([](Settings& s) { s.install_updates = true; })},
      {"usage", "\xc2\xa0off\xe3\x80\x80", "", with([](Settings& s) { s.share_usage = false; })},
      {"Display", "on", "Unknown setting 'Display'.", {}},
      {" display", "on", "Unknown setting ' display'.", {}},
      {"keepDisplayAwake", "on", "Unknown setting 'keepDisplayAwake'.", {}},
      {"signup", " done ", "", with([](Settings& s) { s.signup = Signup::Done; })},
      {"signup", "skipped", "", with([](Settings& s) { s.signup = Signup::Skipped; })},
      {"signup", "Done", "Expected ask, skipped or done, got 'Done'.", {}},
      {"signup", " nope ", "Expected ask, skipped or done, got ' nope '.", {}},
      {"hotkey", " Ctrl+Alt+K\t", "", with([](Settings& s) { s.hotkey = "Ctrl+Alt+K"; })},
      {"login", "anything at all", "", Settings{}},
      {"default", " 1h30m ", "", with([](Settings& s) { s.default_seconds = 5400; })},
      {"default", "45", "", with([](Settings& s) { s.default_seconds = 2700; })},
      {"default", "forever", "", with([](Settings& s) { s.default_seconds = std::nullopt; })},
      {"default", "\xe2\x88\x9e", "", with([](Settings& s) { s.default_seconds = std::nullopt; })},
      {"default", "INF", "", with([](Settings& s) { s.default_seconds = std::nullopt; })},
      {"default", " 0 ", "Duration must be longer than zero: 0", {}},
      {"default", "never", format(kBadDuration, "never"), {}},
      {"default", "", "Duration is empty.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    fs::remove_all(config());
    Controller controller;
    auto result = controller.set(c.key, c.value);
    // An empty expected error marks a value that must be accepted.
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(controller.settings(), c.expected);
      // All nine keys in order, no line feed after the brace.
      EXPECT_EQ(read_file(file()), settings_to_json_indented(c.expected));
      EXPECT_THAT(names_in(dir()), ElementsAre("settings.json"));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(controller.settings(), Settings{});
      // The value is rejected before any save, so not even the config root is made.
      EXPECT_FALSE(fs::exists(config())) << "nothing is saved";
    }
  }
}

// For every key in setting_keys, sets a non-default value on a fresh controller and checks that
// only that key's shown text moves away from the baseline. The find_if assertion makes a key added
// without a case fail.
TEST_F(SettingsFileTest, EveryKeyChangesItsOwnSettingAndShowsIt) {
  // A value away from the default for every key, and how the settings table
  // then shows that key.
  struct Case {
    SettingKey key;
    std::string value, shown;
  };
  const Case cases[] = {
      {SettingKey::Display, "off", "off"},
      {SettingKey::Battery, "on", "on"},
      {SettingKey::Launch, "on", "on"},
      {SettingKey::Notify, "off", "off"},
      {SettingKey::Update, "on", "on"},
      {SettingKey::Usage, "off", "off"},
      {SettingKey::Default, "90m", "1h 30m"},
      {SettingKey::Hotkey, " Ctrl+K ", "Ctrl+K"},
      {SettingKey::Signup, "skipped", "skipped"},
      // Start at login lives outside the settings: the key changes none.
      {SettingKey::Login, "on", "off"},
  };
  // Baseline texts come from a default controller and serve as the reference for every key not
  // being changed.
  const Status defaults = Controller().status();
  for (const auto& info : setting_keys()) {
    const auto* c = std::find_if(std::begin(cases), std::end(cases),
                                 [&](const Case& k) { return k.key == info.key; });
    ASSERT_NE(c, std::end(cases)) << "no case for " << info.word;
    SCOPED_TRACE(std::string(info.word) + " = " + c->value);
    // setting_key must map each key's word back to the same key.
    EXPECT_EQ(setting_key(info.word), info.key);
    Controller controller;
    ASSERT_TRUE(controller.set(info.word, c->value));
    const Status status = controller.status();
    for (const auto& other : setting_keys()) {
      const std::string want = other.key == info.key ? c->shown : setting_text(other.key, defaults);
      EXPECT_EQ(setting_text(other.key, status), want) << other.word;
    }
  }
  // Login's text follows Status.start_at_login rather than Settings, so it is checked by setting
  // that field directly.
  Status logged_in = defaults;
  logged_in.start_at_login = true;
  EXPECT_EQ(setting_text(SettingKey::Login, logged_in), "on");
}

TEST_F(SettingsFileTest, EveryAcceptedSetRewritesTheFile) {
  Controller c;
  ASSERT_TRUE(c.set("notify", "on"));
  write_file(file(), "changed by hand");
  // Setting the same value again still rewrites the file and replaces the hand-made text.
  ASSERT_TRUE(c.set("notify", "on"));
  EXPECT_EQ(read_file(file()), settings_to_json_indented(Settings{}));
  // A folder and file created by save get 0700 and 0600.
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);

  // A file of ours keeps the permissions it was given.
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  ASSERT_TRUE(c.set("login", "on"));
  EXPECT_EQ(mode_of(file()), 0644u);
}

// Only a change to display touches a held session: with no session nothing is held, and setting
// the current value takes no new hold.
TEST_F(SettingsFileTest, DisplayRebuildsARunningSessionOnlyWhenItChanges) {
  FacilityScope facility;
  Controller c;
  ASSERT_TRUE(c.set("display", "off"));
  EXPECT_THAT(facility->events(), IsEmpty()) << "no session, nothing to rebuild";

  ASSERT_TRUE(c.start(600));
  const auto ends_at = c.session()->ends_at;
  // 'no' parses to the value already set, so no rebuild follows.
  ASSERT_TRUE(c.set("display", "no"));
  EXPECT_THAT(facility->events(), ElementsAre("hold 1"));

  ASSERT_TRUE(c.set("display", "on"));
  // The new hold is taken before the old one is released, so the session is never left without
  // one; its end time and total stay as they were.
  EXPECT_THAT(facility->events(), ElementsAre("hold 1", "hold 2 display", "release 1"));
  EXPECT_EQ(c.session()->ends_at, ends_at);
  EXPECT_EQ(c.session()->total_seconds, 600u);
  EXPECT_EQ(read_file(file()), settings_to_json_indented(Settings{}));

  // A failed rebuild keeps the old handle; the setting is saved all the same.
  facility->refuse(true);
  // The refused hold makes set fail with kUnavailable. The event log stays the same, so hold 2 was
  // not released and the session remains.
  auto result = c.set("display", "off");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kUnavailable);
  EXPECT_FALSE(c.settings().keep_display_awake);
  EXPECT_EQ(read_file(file()), settings_to_json_indented(c.settings()));
  EXPECT_THAT(facility->events(), ElementsAre("hold 1", "hold 2 display", "release 1"));
  EXPECT_TRUE(c.session());

  // Other keys never rebuild.
  facility->refuse(false);
  // A battery change takes no hold and releases none, so the log stays at three events.
  ASSERT_TRUE(c.set("battery", "on"));
  EXPECT_EQ(facility->events().size(), 3u);
}

// save fails because the config root is a plain file, yet the display change still applies and the
// session swaps its display hold for a plain one.
TEST_F(SettingsFileTest, DisplayChangeThatCannotBeSavedStillRebuildsTheSession) {
  FacilityScope facility;
  Controller c;
  ASSERT_TRUE(c.start(600));
  fs::remove_all(config());
  // A file in place of the config root makes creating the settings folder fail with the
  // not-a-directory message.
  write_file(config(), "not a folder");
  auto result = c.set("display", "off");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not create settings folder: Not a directory");
  // The value holds until exit, and so do the inhibitors that go with it.
  EXPECT_FALSE(c.settings().keep_display_awake);
  EXPECT_THAT(facility->events(), ElementsAre("hold 1 display", "hold 2", "release 1"));
}

// Each layout breaks saving at a different step. save and set give the same message, and set keeps
// the new value in memory although it could not be written.
TEST_F(SettingsFileTest, SaveFailuresGiveTheirMessagesAndKeepTheValueInMemory) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  const Case cases[] = {
      {"a file where a parent folder belongs", [&] { write_file(config(), "not a folder"); },
       "Could not create settings folder: Not a directory"},
      {"settings.json is a folder", [&] { fs::create_directories(file() + "/inside"); },
       "Could not save settings: Is a directory"},
      {"settings.json links into a missing folder",
       [&] {
         fs::create_directories(dir());
         fs::create_symlink(scratch_ / "missing/settings.json", file());
       },
       "Could not save settings: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(config());
    c.make();
    Controller controller;
    auto saved = controller.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);

    auto set = controller.set("battery", "on");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), c.error);
    EXPECT_TRUE(controller.settings().stop_on_battery);
    // No temporary file is left behind.
    if (fs::is_directory(dir())) {
      EXPECT_THAT(names_in(dir()), ElementsAre("settings.json"));
    }
  }
}

// save follows links to the final node and refuses anything but a regular file, naming that node
// in the message. The node, the link and both folders must stay as they were.
TEST_F(SettingsFileTest, SaveLeavesWhatIsNotARegularFileAlone) {
  // A rename would turn any of these into a plain file, through a link as
  // well: a device (as root, /dev/null itself), a FIFO, a socket.
  const std::string elsewhere = scratch_ / "elsewhere";
  struct Case {
    const char* what;
    std::string node;  // what settings.json is, or reaches
    std::function<void(const std::string&)> make;
    bool link;
  };
  // The helpers assert inside void lambdas, so a fatal failure ends just the helper and
  // ASSERT_NO_FATAL_FAILURE below then stops the case.
  const auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
  // Binding a Unix socket to a path creates a socket node there, and closing the descriptor leaves
  // the node in place. The zeroed address keeps a terminating zero, which is why the path must be
  // shorter than sun_path.
  const auto socket_file = [](const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  };
  std::vector<Case> cases = {
      {"settings.json is a FIFO", file(), fifo, false},
      {"settings.json links to a FIFO", elsewhere + "/fifo", fifo, true},
      {"settings.json links to a socket", elsewhere + "/sock", socket_file, true},
  };
  // Creating a character device needs root, so that case is added only when running as root.
  if (::geteuid() == 0) {
    cases.push_back({"settings.json links to a character device", elsewhere + "/null",
                     [](const std::string& path) {
                       ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                     },
                     true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(config());
    fs::remove_all(elsewhere);
    fs::create_directories(dir());
    fs::create_directories(elsewhere);
    ASSERT_NO_FATAL_FAILURE(c.make(c.node));
    if (c.link) fs::create_symlink(c.node, file());
    // symlink_status inspects the node itself rather than what it points to, so the later check
    // shows save did not replace it.
    const auto type = fs::symlink_status(c.node).type();

    Controller controller(custom());
    auto saved = controller.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not save settings: " + c.node + " is not a regular file");
    EXPECT_EQ(fs::symlink_status(c.node).type(), type);
    EXPECT_EQ(fs::is_symlink(file()), c.link);
    EXPECT_THAT(names_in(dir()), ElementsAre("settings.json"));
    if (c.link) {
      // The link's target folder holds only the node, so no temporary file was left beside it.
      EXPECT_EQ(names_in(elsewhere).size(), 1u);
    }
  }
}

// save follows a relative link, a chain of links and a dangling link to the final target and
// writes there, while settings.json stays a link. The written settings then read back through
// load.
TEST_F(SettingsFileTest, SaveWritesThroughLinksAndKeepsThem) {
  const std::string real = scratch_ / "dotfiles/wakelantern.json";
  fs::create_directories(scratch_ / "dotfiles");
  fs::create_directories(dir());
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a relative link to a file",
       [&] {
         write_file(real, "old");
         fs::create_symlink("../../dotfiles/wakelantern.json", file());
       }},
      {"a chain of two links",
       [&] {
         write_file(real, "old");
         fs::create_symlink(real, scratch_ / "dotfiles/middle");
         fs::create_symlink(scratch_ / "dotfiles/middle", file());
       }},
      {"a dangling link", [&] { fs::create_symlink(real, file()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears every path the cases may create; fs::remove returns false instead of throwing when an
    // entry does not exist.
    fs::remove(file());
    fs::remove(real);
    fs::remove(scratch_ / "dotfiles/middle");
    c.make();
    Controller controller(custom());
    ASSERT_TRUE(controller.save());
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read_file(real), settings_to_json_indented(custom()));
    EXPECT_EQ(Controller::load().settings(), custom());
    EXPECT_THAT(names_in(dir()), ElementsAre("settings.json"));
  }
  // After the last case, save has created the dangling link's target, the middle link was cleared
  // earlier, and no temporary file remains beside the target.
  EXPECT_THAT(names_in(scratch_ / "dotfiles"), ElementsAre("wakelantern.json"));
}

}  // namespace
}  // namespace wl::controller
