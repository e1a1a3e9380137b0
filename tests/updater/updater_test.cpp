// The updater's decisions (check, install, exit, dismissal) over a scripted
// facility: the network and the files are the facility's own tests'.

#include "updater/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/scratch.h"
#include "first_start/record.h"
#include "updater/release.h"

namespace wl::updater {
namespace {

using ::testing::ElementsAre;
using wl::test::ScopedEnv;
using wl::test::ScratchDir;
using wl::test::write_file;

// Notes and package link are derived from the version, so tests can tell releases apart; the
// platform is fixed to linux-x86_64.
Descriptor release(const std::string& version) {
  return Descriptor{version, "Notes for " + version, "https://h/" + version + ".tar", "sig",
                    "linux-x86_64"};
}

// An install result naming only the executable's new path, which RecordingHost::restart records.
Installed installed_at(const std::string& executable) {
  Installed installed;
  installed.targets[kExecutable] = executable;
  return installed;
}

// Answers as scripted, and counts what was asked.
struct ScriptedFacility : Facility {
  // By default a check succeeds and finds no newer release.
  Result<std::optional<Descriptor>> answer = std::optional<Descriptor>();
  // Either bytes or a failure; download appends " of <version>", so installs show which release's
  // package they got.
  Result<std::string> package = std::string("package bytes");
  // Byte counts handed to the progress callback in order, each with total as the announced size,
  // before the download result is returned.
  std::vector<std::uint64_t> chunks;
  std::optional<std::uint64_t> total;
  Result<Installed> installed = installed_at("/new/wakelantern");
  // Empty success means the copy can be replaced; a Refusal is what the updater must report
  // instead of downloading.
  Result<void, Refusal> installable = {};
  // When set, install waits until it returns true.
  std::function<void()> during_install;

  int checks = 0;
  std::vector<std::string> downloads;                         // versions
  std::vector<std::pair<std::string, std::string>> installs;  // version, package

  Result<std::optional<Descriptor>> check() override {
    ++checks;
    return answer;
  }
  Result<Package> download(const Descriptor& r, const ChunkFn& on_chunk) override {
    downloads.push_back(r.version);
    for (auto c : chunks)
      if (on_chunk) on_chunk(c, total);
    // The chunks are reported even when the download then fails.
    if (!package) return fail(package.error());
    return Package(std::make_shared<const std::string>(*package + " of " + r.version));
  }
  Result<void, Refusal> can_install() override { return installable; }
  Result<Installed> install(const Descriptor& r, const std::string& bytes) override {
    // Runs before the install is recorded, so a test can hold an install open on another thread.
    if (during_install) during_install();
    installs.emplace_back(r.version, bytes);
    return installed;
  }
};

// Records what the updater asks of the application, and the update record
// of each status it pushes.
struct RecordingHost : Host {
  bool install_updates = false;
  std::vector<std::string> events;
  std::vector<std::optional<controller::UpdateStatus>> pushed;
  // Weak, so the host does not keep the updater alive; refresh relies on the Rig still owning the
  // updater.
  std::weak_ptr<Updater> updater;
  std::mutex mutex;  // the install task may run on a thread of its own

  void refresh() override {
    // Taking the update mutex here also proves that refresh never runs
    // under it.
    auto record = updater.lock()->status();
    std::lock_guard lock(mutex);
    events.push_back("refresh");
    pushed.push_back(std::move(record));
  }
  bool installs_updates() override { return install_updates; }
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex);
    events.push_back("notify: " + title + " / " + body);
  }
  // Only records the new executable's path; no process is started.
  void restart(const Installed& installed) override {
    std::lock_guard lock(mutex);
    events.push_back("restart: " + installed.targets[kExecutable]);
  }
};

// The notification the updater must send when it announces a release it is not installing by
// itself.
const std::string kAnnounce040 =
    "notify: Wakelantern 0.4.0 is available / Open Wakelantern from the menu bar to update.";
const std::string kAnnounce041 =
    "notify: Wakelantern 0.4.1 is available / Open Wakelantern from the menu bar to update.";

// One updater wired to a scripted facility and a recording host, with its config folder under a
// scratch folder. Members are destroyed in reverse order, so the updater goes before the host,
// facility and folder it uses.
struct Rig {
  ScratchDir dir;
  ScopedEnv env;
  std::shared_ptr<ScriptedFacility> facility = std::make_shared<ScriptedFacility>();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  // While set, tasks the updater hands off are queued in held rather than run at once, so a test
  // can inspect a pending install or run it on a thread.
  bool hold_tasks = false;
  std::vector<std::function<void()>> held;
  std::shared_ptr<Updater> updater;

  // The environment is set before the updater is built, so every file it touches lands in the
  // scratch folder.
  explicit Rig(Seen seen = {}) {
    env.set("XDG_CONFIG_HOME", dir / "config");
    // The factory ignores its ExitGate and hands back the one scripted facility; the task runner
    // captures this, so a Rig must stay where it was built.
    updater = std::make_shared<Updater>(
        host, [f = facility](ExitGate&) { return Result<std::shared_ptr<Facility>>(f); },
        std::move(seen),
        [this](std::function<void()> task) {
          if (hold_tasks) {
            held.push_back(std::move(task));
          } else {
            task();
          }
        });
    // Set only after the updater exists; a refresh before this line would dereference a null
    // pointer.
    host->updater = updater;
  }

  // Where the tests expect updates.json under the scratch config folder.
  std::string updates_file() const { return dir / "config/app.marrowby.wakelantern/updates.json"; }

  // One check that finds `version` (none: no newer release).
  void check(bool install_updates, std::optional<std::string> version,
             Result<std::string> package = std::string("package bytes")) {
    host->install_updates = install_updates;
    facility->answer = version ? std::optional<Descriptor>(release(*version)) : std::nullopt;
    facility->package = std::move(package);
    updater->check();
  }

  // Clears what the host recorded, so a test checks only what follows.
  void forget_events() {
    host->events.clear();
    host->pushed.clear();
  }
};

// Each case builds a fresh Rig from a starting Seen, runs before() for earlier checks or installs,
// clears the record, then runs one check and compares events, downloads, the found status and what
// updates.json holds.
TEST(UpdateCheck, Decisions) {
  struct Case {
    const char* what;
    Seen seen;  // as read from updates.json at start
    std::function<void(Rig&)> before;
    bool install_updates;
    Result<std::optional<Descriptor>> answer;
    Result<std::string> package;
    // Expected of this check:
    std::vector<std::string> events;
    std::vector<std::string> downloads;
    std::optional<std::string> found;
    bool ready;
    std::optional<std::string> notified;  // in updates.json; none: no file
    bool saved;                           // updates.json written by this check
  };
  const auto none = [](Rig&) {};
  const Result<std::string> bytes = std::string("package bytes");
  const Result<std::string> lost = fail(std::string("connection lost"));
  const std::optional<Descriptor> r040 = release("0.4.0");
  const std::optional<Descriptor> r041 = release("0.4.1");
  const std::optional<Descriptor> nothing;
  const auto on_040 = [](Rig& r) { r.check(true, "0.4.0"); };
  const auto off_040 = [](Rig& r) { r.check(false, "0.4.0"); };
  // Leaves an install queued but not run, so the following check sees an install in progress.
  const auto installing = [](Rig& r) {
    r.check(false, "0.4.0");
    r.hold_tasks = true;
    r.updater->install();
  };
  // A check that fails, as opposed to one that finds nothing.
  const Result<std::optional<Descriptor>> failed = fail(std::string("the server answered 500"));
  // clang-format off
  const Case cases[] = {
    {"a new version is announced",
     {}, none, false, r040, bytes,
     {"refresh", kAnnounce040}, {}, "0.4.0", false, "0.4.0", true},
    {"the same version is not announced again",
     {}, off_040, false, r040, bytes,
     {"refresh"}, {}, "0.4.0", false, "0.4.0", false},
    {"nor after a restart",
     {"0.4.0", std::nullopt}, none, false, r040, bytes,
     {"refresh"}, {}, "0.4.0", false, std::nullopt, false},
    {"installUpdates on downloads silently",
     {}, none, true, r040, bytes,
     {"refresh", "refresh"}, {"0.4.0"}, "0.4.0", true, std::nullopt, false},
    {"a stored package is not downloaded again",
     {}, on_040, true, r040, bytes,
     {"refresh"}, {}, "0.4.0", true, std::nullopt, false},
    {"a failed download stores nothing",
     {}, none, true, r040, lost,
     {"refresh"}, {"0.4.0"}, "0.4.0", false, std::nullopt, false},
    {"and is tried again at the next check",
     {}, [&](Rig& r) { r.check(true, "0.4.0", lost); }, true, r040, bytes,
     {"refresh", "refresh"}, {"0.4.0"}, "0.4.0", true, std::nullopt, false},
    {"a newer version replaces a downloaded one and is downloaded",
     {}, on_040, true, r041, bytes,
     {"refresh", "refresh"}, {"0.4.1"}, "0.4.1", true, std::nullopt, false},
    {"a newer version is announced",
     {}, off_040, false, r041, bytes,
     {"refresh", kAnnounce041}, {}, "0.4.1", false, "0.4.1", true},
    {"turning installUpdates off announces what was never announced",
     {}, on_040, false, r040, bytes,
     {"refresh", kAnnounce040}, {}, "0.4.0", true, "0.4.0", true},
    {"no newer release keeps the found one",
     {}, on_040, true, nothing, bytes,
     {}, {}, "0.4.0", true, std::nullopt, false},
    {"a failed check changes nothing",
     {}, off_040, false, failed, bytes,
     {}, {}, "0.4.0", false, "0.4.0", false},
    {"no background download while an install runs",
     {}, installing, true, r040, bytes,
     {"refresh"}, {}, "0.4.0", false, "0.4.0", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With installUpdates on, a found release is downloaded in the background and a second refresh
    // shows it ready, but nothing is announced or saved. With it off, the release is announced and
    // saved as notified once per version, also across restarts through the Seen passed in.
    Rig rig(c.seen);
    c.before(rig);
    struct stat file_before {};
    // Existence and inode before the check, so a write by this check is told apart from one made
    // in before().
    const bool existed = ::stat(rig.updates_file().c_str(), &file_before) == 0;
    rig.forget_events();
    rig.facility->downloads.clear();

    rig.host->install_updates = c.install_updates;
    rig.facility->answer = c.answer;
    rig.facility->package = c.package;
    rig.updater->check();

    EXPECT_EQ(rig.host->events, c.events);
    EXPECT_EQ(rig.facility->downloads, c.downloads);
    auto status = rig.updater->status();
    ASSERT_EQ(status.has_value(), c.found.has_value());
    if (status) {
      EXPECT_EQ(status->version, *c.found);
      EXPECT_EQ(status->ready, c.ready);
      EXPECT_EQ(status->error, std::nullopt);
    }
    struct stat file_after {};
    const bool exists = ::stat(rig.updates_file().c_str(), &file_after) == 0;
    // Saved means the file appeared or now has a new inode, since save replaces the file rather
    // than rewriting it.
    const bool saved = exists && (!existed || file_after.st_ino != file_before.st_ino);
    EXPECT_EQ(saved, c.saved);
    // A file that exists must hold only the notified version; no check here writes a dismissal.
    if (exists)
      EXPECT_EQ(wl::test::read_file(rig.updates_file()),
                json::encode(Seen{c.notified, std::nullopt}));
    else
      EXPECT_EQ(c.notified, std::nullopt);
  }
}

// An install error survives a check that finds the same release and is cleared only when a
// different version is found.
TEST(UpdateCheck, AnotherVersionClearsTheLastInstallError) {
  Rig rig;
  rig.check(false, "0.4.0");
  rig.facility->package = fail(std::string("connection lost"));
  rig.updater->install();
  ASSERT_EQ(rig.updater->status()->error, std::string(kInstallFailed));
  rig.check(false, "0.4.0");
  EXPECT_EQ(rig.updater->status()->error, std::string(kInstallFailed));
  rig.check(false, "0.4.1");
  EXPECT_EQ(rig.updater->status()->error, std::nullopt);
}

// The progress of each status pushed with a refresh, nullopt where a refresh pushed no status.
std::vector<std::optional<std::uint8_t>> progress_of(const RecordingHost& host) {
  std::vector<std::optional<std::uint8_t>> out;
  for (const auto& p : host.pushed) out.push_back(p ? p->progress : std::nullopt);
  return out;
}

// Progress is pushed as 0 when the download starts, then only when the whole percent changes: 300,
// 300 and 400 of 1000 give 30, 60, 100; a thousand 1-byte chunks of 100000 reach only 1; no size
// or size 0 leaves just 0; 600 of 500 is capped at 100; a second UINT64_MAX chunk exceeds 64 bits
// and must not push again.
TEST(UpdateInstall, ProgressIsPushedOncePerWholePercent) {
  using P = std::optional<std::uint8_t>;
  struct Case {
    const char* what;
    std::vector<std::uint64_t> chunks;
    std::optional<std::uint64_t> total;
    std::vector<P> pushed;
  };
  const Case cases[] = {
      {"300, 300 and 400 of 1000", {300, 300, 400}, 1000, {0, 30, 60, 100}},
      {"many chunks within one percent", std::vector<std::uint64_t>(1000, 1), 100000, {0, 1}},
      {"no announced size", {300, 300, 400}, std::nullopt, {0}},
      {"an announced size of 0", {300, 300, 400}, 0, {0}},
      {"more than announced", {300, 300, 400}, 500, {0, 60, 100}},
      {"beyond 64 bits", {UINT64_MAX, UINT64_MAX}, UINT64_MAX, {0, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.check(false, "0.4.0");
    rig.forget_events();
    rig.facility->chunks = c.chunks;
    rig.facility->total = c.total;
    rig.updater->install();

    EXPECT_EQ(progress_of(*rig.host), c.pushed);
    ASSERT_EQ(rig.facility->installs.size(), 1u);
    EXPECT_EQ(rig.facility->installs[0].second, "package bytes of 0.4.0");
    // The restart comes last, with the path the facility returned from install.
    EXPECT_EQ(rig.host->events.back(), "restart: /new/wakelantern");
    // Installing until the process is gone.
    EXPECT_TRUE(rig.updater->status()->installing);
  }
}

// With installUpdates on, the check already stored the package, so install skips the download: one
// refresh showing installing with no progress, then the restart.
TEST(UpdateInstall, StoredPackageIsInstalledWithoutDownloading) {
  Rig rig;
  rig.check(true, "0.4.0");
  rig.forget_events();
  rig.facility->downloads.clear();
  rig.updater->install();
  EXPECT_TRUE(rig.facility->downloads.empty());
  ASSERT_EQ(rig.host->pushed.size(), 1u);
  EXPECT_TRUE(rig.host->pushed[0]->installing);
  EXPECT_EQ(rig.host->pushed[0]->progress, std::nullopt);
  EXPECT_THAT(rig.host->events, ElementsAre("refresh", "restart: /new/wakelantern"));
}

// Whether the download or the install fails, the release stays found; the status is no longer
// installing, has no progress and is not ready, and carries the fixed kInstallFailed text rather
// than the facility's own error.
TEST(UpdateInstall, FailuresLeaveTheFoundUpdateAndSayTheSentence) {
  for (bool download_fails : {true, false}) {
    SCOPED_TRACE(download_fails ? "download" : "install");
    Rig rig;
    rig.check(false, "0.4.0");
    rig.forget_events();
    if (download_fails) {
      rig.facility->package = fail(std::string("signature mismatch"));
    } else {
      rig.facility->installed = fail(std::string("/opt/wakelantern cannot be changed"));
    }
    rig.updater->install();
    EXPECT_THAT(rig.host->events, ElementsAre("refresh", "refresh"));
    const auto& last = rig.host->pushed.back();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->version, "0.4.0");
    EXPECT_FALSE(last->installing);
    EXPECT_EQ(last->progress, std::nullopt);
    EXPECT_EQ(last->error, std::string(kInstallFailed));
    EXPECT_FALSE(last->ready);
    // A new request starts over.
    rig.facility->package = std::string("package bytes");
    rig.facility->installed = installed_at("/new/wakelantern");
    rig.updater->install();
    EXPECT_EQ(rig.host->events.back(), "restart: /new/wakelantern");
  }
}

// A refusal from can_install stops the background download at the check without setting an error.
// An install request then reports a sentence built from the refusal's cause and path; the
// refusal's third member does not appear in it.
TEST(UpdateInstall, ACopyThatCannotBeReplacedGetsNothingDownloadedAndSaysWhy) {
  using Cause = Refusal::Cause;
  struct Case {
    Refusal refusal;
    std::string sentence;
  };
  const Case cases[] = {
      {{Cause::SystemPackage, "/usr/bin/wakelantern", "owned by wakelantern"},
       "Could not install the update. This copy of Wakelantern belongs to the system's package "
       "manager; update it from there."},
      {{Cause::FolderNotWritable, "/opt/wl", "read-only"},
       "Could not install the update. The folder /opt/wl is not writable."},
      {{Cause::NotReplaceable, "/opt/wl/wakelantern", "a folder"},
       "Could not install the update. The file /opt/wl/wakelantern cannot be replaced."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    Rig rig;
    rig.facility->installable = fail(c.refusal);
    // Found out at the check: no background download...
    rig.check(true, "0.4.0");
    EXPECT_TRUE(rig.facility->downloads.empty());
    ASSERT_TRUE(rig.updater->status());
    EXPECT_FALSE(rig.updater->status()->ready);
    EXPECT_EQ(rig.updater->status()->error, std::nullopt);
    // ...and an install asked for fails at once, naming the cause.
    rig.forget_events();
    rig.updater->install();
    EXPECT_TRUE(rig.facility->downloads.empty());
    EXPECT_TRUE(rig.facility->installs.empty());
    EXPECT_THAT(rig.host->events, ElementsAre("refresh", "refresh"));
    const auto& last = rig.host->pushed.back();
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->installing);
    EXPECT_EQ(last->error, c.sentence);
    // Once the copy can be replaced, the next request installs.
    rig.facility->installable = {};
    rig.updater->install();
    EXPECT_EQ(rig.host->events.back(), "restart: /new/wakelantern");
  }
}

// With nothing found, install does nothing, not even a refresh; while an install task is queued, a
// second request adds no task and no event.
TEST(UpdateInstall, IgnoredWithoutAnUpdateOrWhileOneRuns) {
  Rig rig;
  rig.updater->install();
  EXPECT_TRUE(rig.host->events.empty());

  rig.check(false, "0.4.0");
  rig.forget_events();
  rig.hold_tasks = true;
  rig.updater->install();
  rig.updater->install();
  EXPECT_EQ(rig.held.size(), 1u);
  EXPECT_THAT(rig.host->events, ElementsAre("refresh"));
}

// The task runner throws as std::thread does with EAGAIN when no thread can be made; install must
// not let that escape, and must leave the status not installing, without progress and with
// kInstallFailed.
TEST(UpdateInstall, TaskThatCannotStartIsReset) {
  ScratchDir dir;
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", dir / "config");
  auto facility = std::make_shared<ScriptedFacility>();
  auto host = std::make_shared<RecordingHost>();
  auto updater = std::make_shared<Updater>(
      host, [facility](ExitGate&) { return Result<std::shared_ptr<Facility>>(facility); }, Seen{},
      [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); });
  host->updater = updater;
  facility->answer = std::optional<Descriptor>(release("0.4.0"));
  updater->check();
  updater->install();
  auto status = updater->status();
  EXPECT_FALSE(status->installing);
  EXPECT_EQ(status->progress, std::nullopt);
  EXPECT_EQ(status->error, std::string(kInstallFailed));
  EXPECT_EQ(host->events.back(), "refresh");
  EXPECT_TRUE(facility->installs.empty());
}

TEST(UpdateInstall, AtExit) {
  struct Case {
    const char* what;
    bool install_updates;
    bool stored;
    bool installed_by_task;  // a restart after an install
    std::vector<std::string> installs;
    bool found_after;
    std::optional<std::string> failed = std::nullopt;  // a version whose start failed
  };
  const Case cases[] = {
      {"installUpdates on with a stored package", true, true, false, {"0.4.0"}, false},
      {"installUpdates on without a package", true, false, false, {}, false},
      {"installUpdates off", false, true, false, {}, true},
      {"the package the task has just installed", true, true, true, {"0.4.0"}, false},
      {"a version that could not start before", true, true, false, {}, false, "0.4.0"},
      {"after another version could not start", true, true, false, {"0.4.0"}, false, "0.3.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    const std::string support = rig.dir / "config/app.marrowby.wakelantern";
    // The record is written with first_start's own format, so the updater reads what the
    // first-start code writes.
    if (c.failed) {
      std::filesystem::create_directories(support);
      write_file(support + "/failed-update.json", first_start::failed_record(*c.failed));
    }
    // c.stored is passed as installUpdates to the check, so a package is stored only when it is
    // true.
    rig.check(c.stored, "0.4.0");
    // The install task runs at once here, so install_on_exit must see this package as installed
    // and not install it a second time.
    if (c.installed_by_task) rig.updater->install();
    rig.forget_events();
    rig.host->install_updates = c.install_updates;
    rig.updater->install_on_exit();
    std::vector<std::string> versions;
    for (const auto& [v, bytes] : rig.facility->installs) {
      versions.push_back(v);
      EXPECT_EQ(bytes, "package bytes of 0.4.0");
    }
    EXPECT_EQ(versions, c.installs);
    EXPECT_EQ(rig.updater->status().has_value(), c.found_after);
    EXPECT_TRUE(rig.host->events.empty());  // no refresh, no restart
  }
}

// The held install task runs on its own thread and blocks inside install; install_on_exit must
// return instead of waiting, and must not start a second install.
TEST(UpdateInstall, ExitDoesNotWaitForARunningInstall) {
  Rig rig;
  rig.check(true, "0.4.0");
  rig.hold_tasks = true;
  rig.updater->install();
  ASSERT_EQ(rig.held.size(), 1u);

  std::mutex m;
  std::condition_variable cv;
  bool inside = false, let_go = false;
  // Signals that the task is inside install, then blocks until the test lets it go.
  rig.facility->during_install = [&] {
    std::unique_lock lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return let_go; });
  };
  std::thread task(rig.held[0]);
  {
    std::unique_lock lock(m);
    // Waits until the task is inside install, so install_on_exit is called only while the install
    // is under way.
    cv.wait(lock, [&] { return inside; });
  }
  rig.updater->install_on_exit();  // returns although the task holds the install
  {
    std::lock_guard lock(m);
    let_go = true;
  }
  cv.notify_all();
  // Joined before checking, so the task's install has been recorded.
  task.join();
  EXPECT_EQ(rig.facility->installs.size(), 1u);  // only the task's
}

// dismiss records whatever version it is given, writes it to updates.json (notified stays null,
// since installUpdates was on at the check) and refreshes; the status counts as dismissed only
// while that version equals the found one.
TEST(UpdateDismiss, RecordsTheVersionGiven) {
  Rig rig;
  rig.check(true, "0.4.1");
  rig.forget_events();
  rig.updater->dismiss("0.4.1");
  EXPECT_TRUE(rig.updater->status()->dismissed);
  EXPECT_EQ(wl::test::read_file(rig.updates_file()), R"({"notified":null,"dismissed":"0.4.1"})");
  EXPECT_THAT(rig.host->events, ElementsAre("refresh"));

  rig.updater->dismiss("0.4.0");
  EXPECT_FALSE(rig.updater->status()->dismissed);
  EXPECT_EQ(wl::test::read_file(rig.updates_file()), R"({"notified":null,"dismissed":"0.4.0"})");
}

// set_progress returns true only when the value differs from the stored one; 99 to 100 counts as a
// change, even with no update found.
TEST(UpdateProgress, ChangedOnlyWhenTheNumberChanges) {
  Rig rig;
  EXPECT_TRUE(rig.updater->set_progress(0));
  EXPECT_FALSE(rig.updater->set_progress(0));
  EXPECT_TRUE(rig.updater->set_progress(99));
  EXPECT_TRUE(rig.updater->set_progress(100));
  EXPECT_FALSE(rig.updater->set_progress(100));
}

TEST(UpdateRegistry, NothingBeforeStart) {
  // The process-wide updater is registered only by start().
  EXPECT_EQ(status(), std::nullopt);
  install();
  dismiss("0.4.0");
  install_on_exit();
  EXPECT_EQ(status(), std::nullopt);
}

}  // namespace
}  // namespace wl::updater
