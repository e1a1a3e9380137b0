/*
 * Tests the per-user start-at-login entry: set(true) writes a desktop entry under the home
 * folder's .config/autostart, set(false) deletes it, and is_enabled reads it back. LoginAutostart
 * points HOME and XDG_CONFIG_HOME into separate scratch folders and clears APPIMAGE and APPDIR, so
 * Exec is expected to name the running test executable. The Exec tests place a program in folders
 * with awkward names, then run desktop-file-validate, split the Exec value as GLib would, and for
 * most cases launch the entry through GLib and wait for the program's marker file.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "common/scratch.h"
#include "glib_common/gobject.h"
#include "login/platform.h"
#include "paths/paths.h"

namespace wl::login::platform {
namespace {

namespace fs = std::filesystem;

// The whole file as bytes; a missing file gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The real path of the test binary, which the entry's Exec must name; empty when realpath fails.
std::string this_executable() {
  char buf[PATH_MAX];
  return ::realpath("/proc/self/exe", buf) ? buf : "";
}

class LoginAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // XDG_CONFIG_HOME points away from home/.config, so a later check can tell which base the
    // entry used.
    env_.set("HOME", scratch_ / "home")
        .set("XDG_CONFIG_HOME", scratch_ / "xdg")
        .set("APPIMAGE", std::nullopt)
        .set("APPDIR", std::nullopt);
    fs::create_directories(scratch_ / "home");
  }

  std::string entry() const { return scratch_ / "home/.config/autostart/Wakelantern.desktop"; }

  test::ScratchDir scratch_;
  test::ScopedEnv env_;
};

TEST_F(LoginAutostart, WritesTheEntryAndRemovesIt) {
  EXPECT_FALSE(is_enabled());
  // With nothing to remove, disabling still succeeds.
  ASSERT_TRUE(set(false)) << "disabling when not enabled succeeds";

  // Enabling twice succeeds both times and still leaves a single file.
  for (int round = 0; round < 2; ++round) {
    auto done = set(true);
    ASSERT_TRUE(done) << done.error();
  }
  EXPECT_TRUE(is_enabled());
  // Exec ends with a space after the program path.
  EXPECT_EQ(read_file(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Wakelantern\n"
            "Comment=Wakelantern startup script\n"
            "Exec=" +
                this_executable() +
                " \n"
                "StartupNotify=false\n"
                "Terminal=false\n");
  // Exactly one file in the autostart folder after the repeated enables.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(entry()).parent_path()),
                          fs::directory_iterator()),
            1);
  EXPECT_FALSE(fs::exists(scratch_ / "xdg")) << "the entry goes under the home folder";

  fs::remove(entry());
  EXPECT_FALSE(is_enabled()) << "an entry deleted by hand reads as disabled";

  ASSERT_TRUE(set(true));
  ASSERT_TRUE(set(false));
  EXPECT_FALSE(is_enabled());
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LoginAutostart, ReportsWhatStopsIt) {
  // A folder where the entry should be: neither written nor deletable.
  fs::create_directories(entry() + "/inside");
  // A folder at the entry's path cannot be written, and, holding a file, cannot be deleted either;
  // both report the system's text.
  auto on = set(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "Could not change Start at login: Is a directory");
  auto off = set(false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "Could not change Start at login: Is a directory");
  // Cleared so the next case starts with no .config at all.
  fs::remove_all(scratch_ / "home/.config");

  // A file where the autostart folder should be.
  fs::create_directories(scratch_ / "home/.config");
  // A regular file named autostart stops the folder from being made.
  std::ofstream(scratch_ / "home/.config/autostart") << "";
  auto blocked = set(true);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Could not change Start at login: Not a directory");
  // A file in the folder's place reads as disabled.
  EXPECT_FALSE(is_enabled());
}

TEST_F(LoginAutostart, NeedsAHomeFolder) {
  WL_REQUIRE_ROOT("to run as a user without a home folder");
  env_.set("HOME", std::nullopt);
  // The closure's result comes back as one string joining is_enabled and the outcome of set.
  const std::string got = test::as_user_without_entry([] {
    auto done = set(true);
    return std::string(is_enabled() ? "enabled " : "disabled ") +
           (done ? std::string("ok") : done.error());
  });
  EXPECT_EQ(got, "disabled Could not change Start at login: no home folder");
}

// Runs desktop-file-validate on `file`; its complaints, or empty when clean.
std::string validate(const std::string& file) {
  // Standard error is folded into the output so complaints are captured.
  const std::string command = "desktop-file-validate '" + file + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return "could not run desktop-file-validate";
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  // Released first so the unique_ptr does not close the stream a second time.
  const int status = ::pclose(pipe.release());
  // Exit code 127 from the shell means the command could not be found.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "desktop-file-validate is missing";
  // A non-zero status with no output still counts as a complaint.
  if (status != 0 && out.empty()) out = "desktop-file-validate failed";
  return out;
}

// The program GLib would start for the entry: the Exec string value, field
// codes expanded, split as GLib splits it.
std::vector<std::string> glib_command(const std::string& file) {
  GKeyFile* raw = g_key_file_new();
  // The key file is freed on every return path.
  std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> keys(raw, g_key_file_free);
  GErrorPtr error;
  if (!g_key_file_load_from_file(raw, file.c_str(), G_KEY_FILE_NONE, error.out_ptr()))
    return {"load: " + error.message()};
  GCharPtr exec(g_key_file_get_string(raw, G_KEY_FILE_DESKTOP_GROUP, "Exec", error.out_ptr()));
  if (!exec) return {"Exec: " + error.message()};
  // "%%" is the only field code an entry without files or addresses has.
  std::string expanded;
  // Copies each character and skips the second '%' of a "%%" pair; e.g. "/a/100%%/x" becomes
  // "/a/100%/x", while any other '%' passes through unchanged.
  for (const char* p = exec.get(); *p; ++p) {
    expanded.push_back(*p);
    if (p[0] == '%' && p[1] == '%') ++p;
  }
  gchar** argv = nullptr;
  // Shell-style quoting rules split the value, as GLib does for Exec.
  if (!g_shell_parse_argv(expanded.c_str(), nullptr, &argv, error.out_ptr()))
    return {"parse: " + error.message()};
  // argv is NULL-terminated; g_strv_length gives the entry count.
  std::vector<std::string> out(argv, argv + g_strv_length(argv));
  g_strfreev(argv);
  return out;
}

TEST_F(LoginAutostart, AnyProgramPathSurvivesTheExecLine) {
  struct Case {
    std::string folder;  // holds the program, inside the scratch folder
    std::string exec;    // the Exec value as the file shows it, {} for the scratch
                         // folder; empty: only checked by reading it back
    bool glib_starts;    // GLib refuses a program path with "%%" in its Exec
  };
  const Case cases[] = {
      {"plain", "{}/plain/wakelantern", true},
      {"with space", "\"{}/with space/wakelantern\"", true},
      {"100%", "{}/100%%/wakelantern", false},
      {"percent % and space", "\"{}/percent %% and space/wakelantern\"", false},
      {"quo\"te", "\"{}/quo\\\\\"te/wakelantern\"", true},
      {"dollar $HOME", "\"{}/dollar \\\\$HOME/wakelantern\"", true},
      {"back\\slash", "\"{}/back\\\\\\\\slash/wakelantern\"", true},
      {"tick`s", "", true},
      {"it's; (a) <b> |c| & ~d #e *f ?g", "", true},
      {"tab\there", "", true},
      {"new\nline", "", true},
  };
  // The test binary's folder stands in as APPDIR, so program_file names APPIMAGE, as the assertion
  // below checks.
  const std::string appdir = fs::path(this_executable()).parent_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = scratch_ / c.folder;
    const std::string program = folder + "/wakelantern";
    fs::create_directories(folder);
    // The script touches "<program>.ran" when run, so a launch can be observed.
    std::ofstream(program) << "#!/bin/sh\ntouch \"$0.ran\"\n";
    // owner_all gives 0700, making the script executable.
    fs::permissions(program, fs::perms::owner_all);
    // The packaged-application rule names the program file, as the test
    // executable runs from inside APPDIR.
    env_.set("APPIMAGE", program).set("APPDIR", appdir);
    auto named = paths::program_file();
    ASSERT_TRUE(named && *named == program);

    auto done = set(true);
    ASSERT_TRUE(done) << done.error();
    const std::string text = read_file(entry());
    if (!c.exec.empty()) {
      std::string want = c.exec;
      // The single {} is replaced by the scratch folder's path.
      want.replace(want.find("{}"), 2, scratch_.path());
      EXPECT_NE(text.find("\nExec=" + want + " \n"), std::string::npos) << text;
    }
    EXPECT_EQ(validate(entry()), "");
    // Every case, with or without an expected Exec, must split back to exactly the one program
    // path.
    EXPECT_EQ(glib_command(entry()), std::vector<std::string>{program});

    // The "%%" cases stop after the round trip.
    if (!c.glib_starts) continue;
    GRef<GDesktopAppInfo> info =
        GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(entry().c_str()));
    ASSERT_TRUE(info) << "GLib refused the entry";
    GErrorPtr error;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out_ptr()))
        << error.message();
    // Launching does not wait for the program, so this polls every 20 ms for up to 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(program + ".ran") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(program + ".ran")) << "the program did not start";
  }
}

}  // namespace
}  // namespace wl::login::platform
