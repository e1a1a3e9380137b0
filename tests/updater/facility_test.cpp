// The facility against a real HTTPS server on loopback, with releases
// signed by the real minisign and packed by GNU tar, installing into a
// scratch copy of the program's files.

#include "updater/facility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "build_settings.h"
#include "common/build_id.h"
#include "common/program_file.h"
#include "first_start/record.h"
#include "https/https_server.h"
#include "json/value.h"
#include "updater/manifest.h"
#include "updater/release.h"
#include "updater/state.h"
#include "updater/updater.h"

namespace wl::updater {
namespace {

using ::testing::HasSubstr;
using wl::test::make_tar;
using wl::test::read_file;
using wl::test::run;
using wl::test::ScopedEnv;
using wl::test::ScratchDir;
using wl::test::shell_quoted;
using wl::test::SigningKey;
using wl::test::write_file;
using wl::testing::Certificate;
using wl::testing::HttpsServer;

// kNames copies kProgramFileNames into strings, in the same order, so make_tar can be given the
// member names packed into package.tar.
const std::vector<std::string> kNames(kProgramFileNames.begin(), kProgramFileNames.end());

// Serves whatever the test put at a path.
class ReleaseHost {
 public:
  // The handler runs on the server's threads. It counts each request by path before looking the
  // path up, so requests() also reports attempts at paths nothing was put at; those attempts get a
  // 404 with no body.
  explicit ReleaseHost(const Certificate& cert)
      : server_(cert, nullptr, [this](const httplib::Request& req, httplib::Response& res) {
          // The test thread calls put and requests while the server thread runs this handler, so
          // both maps are only touched under mutex_.
          std::lock_guard lock(mutex_);
          ++requests_[req.path];
          auto it = files_.find(req.path);
          if (it == files_.end()) {
            res.status = 404;
            return;
          }
          res.set_content(it->second, "application/octet-stream");
        }) {}

  // A later put at the same path replaces the earlier bytes, which lets publish be called again to
  // serve a new manifest and package.
  void put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  // Manifest endpoints and package addresses are built from this, so they point at this host's
  // loopback origin.
  std::string url(const std::string& path) const { return server_.origin() + path; }
  // Looking up with operator[] means a path never requested reads as 0.
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }

 private:
  HttpsServer server_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;  // guarded by mutex_
  std::map<std::string, int> requests_;       // guarded by mutex_
};

// Quotes s as a JSON string, escaping only newline, double quote and backslash. That is what a
// multi-line minisign signature needs to sit inside the manifest. For example, the text a,
// newline, "b becomes "a\n\"b".
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class FacilityTest : public wl::testing::WithCertificate<> {
 protected:
  // The keys are made once for the whole suite, in suite_dir_, after the base setup has run.
  // key_'s public key becomes config_.pubkey, so only key_ is the trusted key; other_ stands for
  // any other signer.
  static void SetUpTestSuite() {
    WithCertificate::SetUpTestSuite();
    key_ = std::make_unique<SigningKey>(SigningKey::make(*suite_dir_, "release"));
    other_ = std::make_unique<SigningKey>(SigningKey::make(*suite_dir_, "other"));
  }
  // The keys are released in the reverse order of their making, before the base suite teardown.
  static void TearDownTestSuite() {
    other_.reset();
    key_.reset();
    WithCertificate::TearDownTestSuite();
  }

  FacilityTest() : host_(*cert_) {
    run("mkdir -p " + shell_quoted(dir_ / "new") + " " + shell_quoted(dir_ / "app") + " " +
        shell_quoted(dir_ / "dpkg"));
    ProgramFiles targets;
    // One build's files, its executable a program that answers --version:
    // the build's own, beside stand-ins of its modules.
    for (std::size_t i = 0; i < kProgramFileNames.size(); ++i) {
      // The executable is the real built program so it can answer --version. The modules are made
      // by program_file_of for own_build(), so all four carry the same build identity.
      new_[i] = i == kExecutable ? read_file(std::string(::getenv("WL_BUILD_DIR")) + "/wakelantern")
                                 : test::program_file_of(
                                       own_build(), "new " + std::string(kProgramFileNames[i]));
      // The files are made executable before packing, so the tar records mode 0755 for them.
      write_file(dir_ / ("new/" + std::string(kProgramFileNames[i])), new_[i]);
      ::chmod((dir_ / ("new/" + std::string(kProgramFileNames[i]))).c_str(), 0755);
      targets[i] = dir_ / ("app/" + std::string(kProgramFileNames[i]));
      write_file(targets[i], "old " + std::string(kProgramFileNames[i]));
    }
    // package_ keeps the packed bytes. publish signs dir_/package.tar on disk, so a test can serve
    // bytes other than the ones that were signed.
    package_ = make_tar(dir_ / "new", kNames, dir_ / "package.tar");
    config_.endpoint = host_.url("/wakelantern/latest.json");
    config_.pubkey = key_->public_base64();
    config_.ca_file = cert_->cert;
    config_.current = semver::parse("0.3.0").value();
    config_.program = targets;
    // dpkg_info points at an empty scratch folder. No system package claims app/ unless a test
    // writes a .list file there.
    config_.dpkg_info = dir_ / "dpkg";
    // install writes the record of the new program's first start here; the first test reads it
    // back.
    config_.pending = dir_ / "first-start.json";
  }

  // A manifest for `release` whose linux-x86_64 build is `package` signed
  // by `key` with the trusted comment `comment`.
  void publish(const std::string& release, const SigningKey& key, const std::string& comment,
               const std::string& served_package) {
    // The signature always covers package.tar on disk, whatever served_package holds. Serving
    // altered bytes under it is how the mismatch cases arise.
    const std::string sig = key.sign(dir_ / "package.tar", comment);
    host_.put("/p/" + release + ".tar", served_package);
    // The manifest names exactly one build, linux/x86_64. Its package lives at /p/<release>.tar,
    // and its signature is embedded as a JSON string.
    host_.put("/wakelantern/latest.json",
              R"({"release":")" + release +
                  R"(","notes":"Faster.","builds":[{"os":"linux","cpu":"x86_64","package":")" +
                  host_.url("/p/" + release + ".tar") + R"(","minisig":)" + json_string(sig) +
                  "}]}");
  }

  // Each call obtains a new Facility from the current config_ and gate_. On failure the error is
  // recorded as a test failure and nullptr is returned.
  std::shared_ptr<Facility> facility() {
    auto f = obtain(config_, gate_);
    EXPECT_TRUE(f) << f.error();
    return f ? *f : nullptr;
  }

  // These keys are static and shared by every test in the suite, because SetUpTestSuite makes them
  // once.
  static inline std::unique_ptr<SigningKey> key_;
  static inline std::unique_ptr<SigningKey> other_;

  ScratchDir dir_;
  ReleaseHost host_;
  ProgramFiles new_;
  std::string package_;
  Config config_;
  ExitGate gate_;
};

// Walks the whole path: check finds the release in the manifest, download fetches and verifies it,
// install puts its files in app/.
TEST_F(FacilityTest, ChecksDownloadsAndInstalls) {
  publish("0.4.0", *key_, "wakelantern 0.4.0 linux-x86_64", package_);
  auto f = facility();
  auto found = f->check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.4.0");
  EXPECT_EQ((*found)->notes, "Faster.");
  EXPECT_EQ((*found)->target, "linux-x86_64");

  std::uint64_t received = 0;
  // The callback gets each chunk's size n and the total length. The sum of the chunks must equal
  // the package size, and the total must be known from the server.
  auto package = f->download(**found, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
    received += n;
    EXPECT_EQ(total, package_.size());
  });
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(**package, package_);
  EXPECT_EQ(received, package_.size());

  // The bytes that download returned are handed straight to install.
  auto installed = f->install(**found, **package);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->targets[kExecutable], dir_ / "app/wakelantern");
  for (std::size_t i = 0; i < kProgramFileNames.size(); ++i)
    EXPECT_EQ(read_file(dir_ / ("app/" + std::string(kProgramFileNames[i]))), new_[i]);
  EXPECT_EQ(installed->version, "0.4.0");
  // The first-start record at config_.pending names the installed version.
  EXPECT_EQ(
      first_start::pending_for(read_file(dir_ / "first-start.json"), installed->targets)->version,
      "0.4.0");
}

// Against the current 0.3.0, semver precedence decides. 0.3.0+rebuilt ties with 0.3.0 and
// 0.3.0-rc.1 ranks below it, so neither is an update. 0.3.1-rc.1 ranks above 0.3.0, so it is.
TEST_F(FacilityTest, OnlyANewerReleaseIsAnUpdate) {
  struct Case {
    const char* release;
    bool update;
  };
  const Case cases[] = {
      {"0.3.0", false},     {"0.2.9", false}, {"0.3.0+rebuilt", false}, {"0.3.0-rc.1", false},
      {"0.3.1-rc.1", true}, {"0.3.1", true},  {"1.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    // Each case overwrites the same manifest path and uses a new Facility, so no earlier check
    // carries over.
    publish(c.release, *key_, std::string("wakelantern ") + c.release + " linux-x86_64", package_);
    auto found = facility()->check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->has_value(), c.update);
  }
}

// The signature text "s" is unreadable. The platform case and the https case still report their
// own errors, so check refuses those before it reads the signature.
TEST_F(FacilityTest, ManifestProblemsFailTheCheck) {
  const std::string sig = R"(,"minisig":"s"})";
  struct Case {
    const char* what;
    std::string manifest;  // none: not served
    const char* error;
  };
  const Case cases[] = {
      {"no manifest", "", "the server answered 404 Not Found"},
      {"not a manifest", "<html>", "unreadable manifest"},
      {"no build for this platform",
       R"({"release":"0.4.0","builds":[{"os":"linux","cpu":"riscv64","package":"https://h/p")" +
           sig + "]}",
       "release 0.4.0 has no package for linux-x86_64"},
      {"a package outside https",
       R"({"release":"0.4.0","builds":[{"os":"linux","cpu":"x86_64","package":"http://h/p")" + sig +
           "]}",
       "not at an https address"},
      {"a signature that is none",
       R"({"release":"0.4.0","builds":[{"os":"linux","cpu":"x86_64","package":"https://h/p")" +
           sig + "]}",
       "the signature of release 0.4.0 is unreadable"},
      {"too large", std::string(kMaxManifestBytes + 1, ' '), "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new host, so a manifest left from an earlier case is never served. An empty
    // manifest means nothing is put there, and the request gets a 404.
    ReleaseHost host(*cert_);
    if (!c.manifest.empty()) host.put("/wakelantern/latest.json", c.manifest);
    config_.endpoint = host.url("/wakelantern/latest.json");
    auto found = facility()->check();
    ASSERT_FALSE(found);
    EXPECT_THAT(found.error(), HasSubstr(c.error));
  }
}

// Each configuration is config_ with one field broken. obtain must refuse it outright, naming the
// broken field.
TEST_F(FacilityTest, UnusableConfigurationsAreRefused) {
  Config plain = config_;
  plain.endpoint = "http://127.0.0.1:9/wakelantern/latest.json";
  Config bad_key = config_;
  bad_key.pubkey = "dW50cnVzdGVk";
  for (const auto& [config, error] :
       {std::pair{plain, "not an https address"}, std::pair{bad_key, "unusable public key"}}) {
    auto f = obtain(config, gate_);
    ASSERT_FALSE(f);
    EXPECT_THAT(f.error(), HasSubstr(error));
  }
}

// With the test overrides unset, the endpoint and key come from the build settings, and the
// current version from the application's context.
TEST(UpdaterConfiguration, IsReadFromTheApplicationsConfiguration) {
  ScopedEnv env;
  env.set("WL_TEST_UPDATE_ENDPOINT", std::nullopt).set("WL_TEST_UPDATE_PUBKEY", std::nullopt);
  auto context = appctx::build_app_context(appctx::PageAssets());
  ASSERT_TRUE(context) << context.error();
  auto built_in = configured(*context);
  ASSERT_TRUE(built_in) << built_in.error();
  EXPECT_EQ(built_in->endpoint, WL_UPDATE_ENDPOINT);
  EXPECT_EQ(built_in->pubkey, WL_UPDATE_PUBKEY);
  EXPECT_EQ(built_in->current, semver::parse("0.3.0"));

  // The configuration decides, whatever the build's settings were.
  struct Case {
    const char* section;  // none: no updater section at all
    const char* endpoint_or_error;
  };
  const Case cases[] = {
      {R"({"endpoints":["https://elsewhere.example/latest.json"],"pubkey":"a2V5",)"
       R"("windows":{"installMode":"passive"}})",
       "https://elsewhere.example/latest.json"},
      {nullptr, "the configuration has no updater section"},
      {R"(["https://elsewhere.example/latest.json"])",
       "the configuration's updater section is not an object"},
      {R"({"endpoints":[],"pubkey":"a2V5"})", "the configuration names no update endpoint"},
      {R"({"endpoints":"https://elsewhere.example/latest.json","pubkey":"a2V5"})",
       "the configuration's updater section is unreadable: invalid type: string "
       "\"https://elsewhere.example/latest.json\", expected a sequence"},
      {R"({"endpoints":["https://elsewhere.example/latest.json"]})",
       "the configuration's updater section is unreadable: missing field `pubkey`"},
  };
  // Each case replaces the updater plugin's section in the loaded configuration; a null section
  // removes it. configured then reads only that section.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section ? c.section : "no section");
    auto& plugins = context->config.plugins;
    plugins.erase(std::string(appctx::kUpdaterPlugin));
    if (c.section) {
      auto section = json::parse(c.section);
      ASSERT_TRUE(section);
      plugins.emplace(std::string(appctx::kUpdaterPlugin), std::move(*section));
    }
    auto config = configured(*context);
    if (config) {
      EXPECT_EQ(config->endpoint, c.endpoint_or_error);
      // Every case that succeeds carries the same pubkey, so a match shows the key came from the
      // section.
      EXPECT_EQ(config->pubkey, "a2V5");
    } else {
      EXPECT_EQ(config.error(), c.endpoint_or_error);
    }
  }
}

// tampered flips the low bit of byte 600. truncated drops the last 512 bytes. In the last three
// cases the trusted comment must name exactly "wakelantern <release> <target>", and anything else
// reads as another release.
TEST_F(FacilityTest, OnlyTheSignedReleaseIsDownloadedOrInstalled) {
  std::string tampered = package_;
  tampered[600] ^= 1;
  struct Case {
    const char* what;
    const SigningKey* key;
    std::string comment;
    std::string served;
    const char* error;
  };
  const Case cases[] = {
      {"a tampered package", key_.get(), "wakelantern 0.4.0 linux-x86_64", tampered,
       "does not match its signature"},
      {"a truncated package", key_.get(), "wakelantern 0.4.0 linux-x86_64",
       package_.substr(0, package_.size() - 512), "does not match its signature"},
      {"another key (that the check refuses first)", other_.get(), "wakelantern 0.4.0 linux-x86_64",
       package_, "signed with another key"},
      {"an old release's signature", key_.get(), "wakelantern 0.3.9 linux-x86_64", package_,
       "signed for another release"},
      {"another platform's signature", key_.get(), "wakelantern 0.4.0 linux-aarch64", package_,
       "signed for another release"},
      {"minisign's own trusted comment", key_.get(), "timestamp:1 file:package.tar hashed",
       package_, "signed for another release"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish("0.4.0", *c.key, c.comment, c.served);
    auto f = facility();
    auto found = f->check();
    // This descriptor is built by hand because check refuses a release signed by other_. For
    // key_'s cases it is replaced by what check found, so download gets the check's own
    // descriptor.
    Descriptor release{"0.4.0", "Faster.", host_.url("/p/0.4.0.tar"),
                       c.key->sign(dir_ / "package.tar", c.comment), "linux-x86_64"};
    if (c.key == key_.get()) {
      ASSERT_TRUE(found && *found);
      release = **found;
    }
    auto package = f->download(release, nullptr);
    ASSERT_FALSE(package);
    EXPECT_THAT(package.error(), HasSubstr(c.error));
    // A package handed to install directly is checked all the same.
    auto installed = f->install(release, c.served);
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), HasSubstr(c.error));
    for (auto name : kProgramFileNames)
      EXPECT_EQ(read_file(dir_ / ("app/" + std::string(name))), "old " + std::string(name));
  }
}

TEST_F(FacilityTest, AReleaseSignedWithAnotherKeyFailsTheCheckWithoutADownload) {
  publish("0.4.0", *other_, "wakelantern 0.4.0 linux-x86_64", package_);
  auto found = facility()->check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "release 0.4.0 was signed with another key");
  // No request for the package means the wrong key was refused from the manifest's signature
  // alone.
  EXPECT_EQ(host_.requests("/p/0.4.0.tar"), 0);
  // The next check tries again, and takes a release signed with our key.
  publish("0.4.0", *key_, "wakelantern 0.4.0 linux-x86_64", package_);
  // A new Facility checks again, and nothing of the earlier refusal is kept.
  found = facility()->check();
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
}

// What the updater needs of an application that installs updates.
struct QuietHost : Host {
  void refresh() override {}
  bool installs_updates() override { return true; }
  void notify(const std::string&, const std::string&) override {}
  void restart(const Installed&) override { restarted = true; }
  bool restarted = false;
};

TEST_F(FacilityTest, NothingIsDownloadedForACopyThatCannotBeReplaced) {
  publish("0.4.0", *key_, "wakelantern 0.4.0 linux-x86_64", package_);
  const std::string app = dir_ / "app";
  struct Case {
    const char* what;
    std::function<std::shared_ptr<void>()> arrange;  // undone when dropped
    Refusal::Cause cause;
    std::string path;
  };
  const Case cases[] = {
      {"a file of a Debian package",
       [&] {
         // Listing app/wakelantern in a .list file makes it a system package's file. The
         // shared_ptr holds nullptr, but its deleter still runs when undo is dropped and removes
         // the list.
         write_file(dir_ / "dpkg/wakelantern.list", "/.\n" + app + "\n" + app + "/wakelantern\n");
         return std::shared_ptr<void>(
             nullptr, [&](void*) { ::unlink((dir_ / "dpkg/wakelantern.list").c_str()); });
       },
       Refusal::Cause::SystemPackage, app + "/wakelantern"},
      {"a folder this user cannot change", [&] { return std::make_shared<test::Locked>(app, "i"); },
       Refusal::Cause::FolderNotWritable, app},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // undo lives until the end of the iteration, so the next case starts from an app/ that can be
    // replaced again.
    const auto undo = c.arrange();
    auto can = facility()->can_install();
    ASSERT_FALSE(can);
    EXPECT_EQ(can.error().cause, c.cause);
    EXPECT_EQ(can.error().path, c.path);

    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", dir_ / "config");
    auto host = std::make_shared<QuietHost>();
    // The task runner calls each task at once on this thread. check() and install() have therefore
    // finished when they return, and status() can be read right away.
    auto updater = std::make_shared<Updater>(
        host, [this](ExitGate& gate) { return obtain(config_, gate); }, Seen{},
        [](std::function<void()> task) { task(); });
    updater->check();
    ASSERT_TRUE(updater->status());
    updater->install();
    // The Updater reports the same sentence for the same Refusal that can_install gave. It neither
    // restarts nor requests the package.
    EXPECT_EQ(updater->status()->error, refused_sentence(can.error()));
    EXPECT_FALSE(host->restarted);
    EXPECT_EQ(host_.requests("/p/0.4.0.tar"), 0);
  }
}

}  // namespace
}  // namespace wl::updater
