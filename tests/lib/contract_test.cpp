// The page's side of the JSON the program sends: golden files of the
// program's real output for a set of states, in tests/contract. The page's
// type check reads the same files against the page's types
// (page/src/data/contract.check.ts), so a field renamed on either side fails
// one of the two. After a deliberate change of the output, run this test
// with WL_UPDATE_CONTRACT=1 to write the files anew, and review their diff.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "controller/controller.h"
#include "controller/fakes.h"
#include "controller/status.h"
#include "lib/commands.h"
#include "lib/events.h"
#include "ui/thread.h"

namespace wl {
namespace {

using controller::Controller;
using controller::Status;
using controller::UpdateStatus;
using controller::test::FacilityScope;
using controller::test::FakeClock;
using namespace std::chrono_literals;

std::string golden_path(std::string_view name) {
  return std::string(WL_CONTRACT_DIR) + "/" + std::string(name);
}

// Compares `json` with the golden file `name`, or writes it there when asked.
void expect_golden(std::string_view name, const std::string& json) {
  const std::string text = json + "\n";
  const char* update = std::getenv("WL_UPDATE_CONTRACT");
  if (update && std::string_view(update) == "1") {
    std::ofstream(golden_path(name), std::ios::binary) << text;
    return;
  }
  std::ifstream in(golden_path(name), std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << golden_path(name);
  std::stringstream want_text;
  want_text << in.rdbuf();
  const std::string want = want_text.str();
  EXPECT_EQ(text, want) << "the program's JSON differs from " << golden_path(name)
                        << "; the page reads that file as its contract";
}

// The events as the page's listener receives them.
struct Heard {
  std::string name;
  std::string payload;
};

std::vector<Heard>& heard() {
  static std::vector<Heard> events;
  return events;
}

class Contract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Events are delivered on the UI thread; this one is it.
    ui::init_ui_thread();
    lib::events::listen([](std::string_view name, const std::string& payload) {
      heard().push_back({std::string(name), payload});
    });
  }

  // The status as the page gets it from get_status and from the event
  // "status": the controller's snapshot with the update state added.
  void expect_status(std::string_view name, Status status) {
    expect_golden(name, controller::status_to_json(status));
    heard().clear();
    // Snapshots are numbered for the whole process: an older one is dropped.
    static std::uint64_t seq = 0;
    lib::events::emit_status({status, ++seq});
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].name, "status");
    expect_golden(name, heard()[0].payload);
  }

  FacilityScope facility_;
  FakeClock clock_;
};

std::uint32_t seconds(std::chrono::seconds s) {
  return static_cast<std::uint32_t>(s.count());
}

TEST_F(Contract, Off) {
  Controller ctl({}, clock_.reader());
  expect_status("status-off.json", ctl.status());
}

TEST_F(Contract, TimedSession) {
  Controller ctl({}, clock_.reader());
  ASSERT_TRUE(ctl.start(seconds(90min)));
  ASSERT_TRUE(ctl.extend(seconds(15min)));
  clock_.advance(20min);
  expect_status("status-timed.json", ctl.status());
}

TEST_F(Contract, NoTimeLimit) {
  controller::Settings settings;
  settings.default_seconds = std::nullopt;
  settings.signup = controller::Signup::Done;
  Controller ctl(settings, clock_.reader());
  ctl.set_start_at_login(true);
  ASSERT_TRUE(ctl.start(std::nullopt));
  expect_status("status-no-time-limit.json", ctl.status());
}

TEST_F(Contract, HeldCommandsOnly) {
  Controller ctl({}, clock_.reader());
  ctl.add_command("bun run dev", "~/src/site", 4100, [] {});
  clock_.advance(12min);
  ctl.add_command("cargo build --release", "/srv/build", 4101, [] {});
  clock_.advance(34s);
  expect_status("status-commands.json", ctl.status());
}

TEST_F(Contract, UpdateKnown) {
  Controller ctl({}, clock_.reader());
  UpdateStatus downloading;
  downloading.version = "0.4.0";
  downloading.notes = "Fixes:\n  - the tray title keeps its place\n";
  downloading.installing = true;
  downloading.progress = 42;
  Status status = ctl.status();
  status.update = downloading;
  expect_status("status-update-downloading.json", status);

  UpdateStatus failed;
  failed.version = "0.4.0";
  failed.dismissed = true;
  failed.ready = true;
  failed.error = "Could not install the update. Check your connection and try again.";
  status.update = failed;
  expect_status("status-update-failed.json", status);
}

TEST_F(Contract, ConfirmOffCarriesNull) {
  heard().clear();
  lib::events::emit_confirm_off();
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(heard()[0].name, "confirm-off");
  expect_golden("confirm-off.json", heard()[0].payload);
}

TEST_F(Contract, AppInfo) {
  expect_golden("app-info.json", lib::app_info_json());
}

}  // namespace
}  // namespace wl
