/*
 * Builds the updater's HTTPS facility from the application's configuration and performs each
 * network and file step of an update through it. configured reads the updater section's first
 * endpoint and key, the running version and the program files; obtain then checks the endpoint's
 * scheme and parses the key before it creates an HttpsFacility. check fetches and judges the
 * manifest, download fetches and verifies a package, and install verifies those bytes again before
 * unpacking them and replacing the program under the shared ExitGate. Every fetch takes its CA
 * file and stall time from the Config and differs only in its byte cap and total timeout.
 */
#include "updater/facility.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "build_settings.h"
#include "common/env.h"
#include "common/fd.h"
#include "common/identity.h"
#include "common/text.h"
#include "first_start/record.h"
#include "https/https.h"
#include "json/fields.h"
#include "paths/paths.h"
#include "updater/manifest.h"

namespace wl::updater {

namespace {

// A whole fetch's total time limit, on top of the Config's stall time: one minute for the manifest
// and one hour for a package.
constexpr auto kManifestTimeout = std::chrono::seconds(60);
constexpr auto kPackageTimeout = std::chrono::hours(1);

class HttpsFacility : public Facility {
 public:
  HttpsFacility(Config config, PublicKey key, ExitGate& gate)
      : config_(std::move(config)), key_(key), gate_(gate) {}

  Result<std::optional<Descriptor>> check() override {
    auto text = https::fetch(bounded(config_.endpoint, kMaxManifestBytes, kManifestTimeout));
    if (!text) return fail(std::move(text).error());
    auto manifest = parse_manifest(*text);
    if (!manifest) return fail(std::move(manifest).error());
    // An equal or older version is not an error. With current 1.4.0 and a manifest at 1.4.0, the
    // result is an empty optional, which means there is no update.
    if (manifest->version <= config_.current) return std::optional<Descriptor>();

    // The build is looked up by this OS and CPU. The same pair, as a target name, goes into errors
    // and the Descriptor, and it must later appear in the package signature's trusted comment.
    const Build* build = build_for(*manifest, identity::kOs, identity::kCpu);
    const std::string target = target_name(identity::kOs, identity::kCpu);
    if (!build) return fail(format("release {} has no package for {}", manifest->release, target));
    if (!build->package.starts_with("https://"))
      return fail(
          format("the package of release {} is not at an https address", manifest->release));
    // A package that another key signed would only fail its check once
    // downloaded.
    auto signature = parse_signature(build->minisig);
    if (!signature)
      return fail(format("the signature of release {} is unreadable: {}", manifest->release,
                         signature.error()));
    if (signature->key_id != key_.id)
      return fail(format("release {} was signed with another key", manifest->release));
    return std::optional<Descriptor>(
        Descriptor{manifest->release, manifest->notes, build->package, build->minisig, target});
  }

  Result<void, Refusal> can_install() override {
    // Without the program's files found, the install says why.
    if (!config_.program) return {};
    return check_targets(*config_.program, config_.dpkg_info);
  }

  Result<Package> download(const Descriptor& release, const ChunkFn& on_chunk) override {
    https::Fetch f = bounded(release.package_url, kMaxPackageBytes, kPackageTimeout);
    // The caller's chunk callback is handed to the fetch, so progress is reported while the bytes
    // arrive.
    f.on_chunk = on_chunk;
    auto bytes = https::fetch(f);
    if (!bytes) return fail(std::move(bytes).error());
    // The signature is checked before anything is returned, so an unverified package never leaves
    // download.
    if (auto verified = verify_package(release, *bytes); !verified)
      return fail(std::move(verified).error());
    // The bytes are moved into a shared string, so the updater can keep them until install without
    // copying them.
    return Package(std::make_shared<const std::string>(std::move(*bytes)));
  }

  Result<Installed> install(const Descriptor& release, const std::string& package) override {
    // The package is verified again because install takes any string, not only the one download
    // returned.
    if (auto verified = verify_package(release, package); !verified)
      return fail(std::move(verified).error());
    auto files = unpack(package);
    if (!files) return fail(std::move(files).error());
    // This runs after unpacking, so a broken package is reported before a program that was not
    // found.
    if (!config_.program) return fail(config_.program.error());
    FileOps ops;
    if (config_.stop_once_placed) ops.placed = [] { ::raise(SIGSTOP); };
    // When both test settings are present, this hook replaces the SIGSTOP one, because both assign
    // ops.placed.
    if (!config_.hold_once_placed.empty())
      ops.placed = [fifo = config_.hold_once_placed] {
        // Opening waits for the test to open it for writing; reading, for
        // its byte (or its end).
        Fd hold(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
        char byte;
        // Only EINTR repeats the read. A byte, end of file or any other error ends the wait, and a
        // failed open means there is no wait at all.
        while (hold && ::read(hold.get(), &byte, 1) < 0 && errno == EINTR) {
        }
      };
    auto installed = replace_program(*config_.program, *files, config_.dpkg_info,
                                     FirstStart{release.version, config_.pending}, gate_, ops);
    if (!installed) return installed;
    // The Config's limit, which a test build may shorten, travels with the result to the restart.
    installed->start_limit = config_.start_limit;
    return installed;
  }

 private:
  // Builds a fetch with the given cap and overall timeout. The CA file and stall time come from
  // the Config, so both kinds of fetch share them.
  https::Fetch bounded(const std::string& url, std::size_t max_bytes,
                       std::chrono::seconds total_timeout) const {
    https::Fetch f;
    f.url = url;
    f.ca_file = config_.ca_file;
    f.max_bytes = max_bytes;
    f.stall_time = config_.stall_time;
    f.total_timeout = total_timeout;
    return f;
  }

  // The signature, and a trusted comment that names this very release.
  Result<void> verify_package(const Descriptor& release, std::string_view package) {
    auto comment = verify(key_, release.minisig, package);
    if (!comment) return fail(std::move(comment).error());
    // A valid signature is not enough. Its trusted comment must name this version and target, so a
    // correctly signed package from another release is refused.
    if (!names_release(*comment, release.version, release.target))
      return fail(format("the package was signed for another release: \"{}\"", *comment));
    return {};
  }

  Config config_;
  PublicKey key_;
  ExitGate& gate_;
};

// What the facility reads of the updater's section; the rest of it (the
// Windows install mode) is for other platforms.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};
// Maps the JSON keys "endpoints" and "pubkey" onto the struct, so record_from can read the
// section.
constexpr auto json_fields(std::type_identity<UpdaterSettings>) {
  return std::tuple{json::field<&UpdaterSettings::endpoints>("endpoints"),
                    json::field<&UpdaterSettings::pubkey>("pubkey")};
}

#if WL_TEST_SEAMS
// Test builds only: a test points the updater at its own server, key and
// certificate authority, and shortens the waits.
void apply_test_seams(Config& c) {
  // An unset variable leaves the field as it was.
  auto text = [](const char* name, std::string& into) {
    if (auto v = env_value(name)) into = std::move(*v);
  };
  auto seconds = [](const char* name, std::chrono::seconds& into) {
    // strtoul gives 0 for text that is not a number, so "abc" sets zero seconds.
    if (auto v = env_value(name))
      into = std::chrono::seconds(std::strtoul(v->c_str(), nullptr, 10));
  };
  text("WL_TEST_UPDATE_ENDPOINT", c.endpoint);
  text("WL_TEST_UPDATE_PUBKEY", c.pubkey);
  text("WL_TEST_UPDATE_CA", c.ca_file);
  seconds("WL_TEST_UPDATE_STALL_SECONDS", c.stall_time);
  seconds("WL_TEST_UPDATE_INTERVAL_SECONDS", c.check_interval);
  std::chrono::seconds start{0};
  seconds("WL_TEST_UPDATE_START_SECONDS", start);
  // A zero or unset value keeps the default start limit.
  if (start.count() > 0) c.start_limit = start;
  c.stop_once_placed = env_value("WL_TEST_UPDATE_STOP_ONCE_PLACED").has_value();
  text("WL_TEST_UPDATE_HOLD_ONCE_PLACED", c.hold_once_placed);
}
#endif

}  // namespace

Result<Config> configured(const appctx::AppContext& context) {
  auto section = context.config.plugins.find(std::string(appctx::kUpdaterPlugin));
  if (section == context.config.plugins.end())
    return fail("the configuration has no updater section");
  const json::Value::Object* members = section->second.as_object();
  if (!members) return fail("the configuration's updater section is not an object");
  auto settings = json::record_from<UpdaterSettings>(*members);
  if (!settings)
    return fail("the configuration's updater section is unreadable: " + settings.error());
  // An empty endpoint list is rejected here, because only its first entry is used below.
  if (settings->endpoints.empty()) return fail("the configuration names no update endpoint");

  Config c;
  c.endpoint = std::move(settings->endpoints.front());
  c.pubkey = std::move(settings->pubkey);
  c.current = context.package.version;
  // A lookup failure is stored in the Config instead of failing configuration. can_install then
  // passes, and install reports that error.
  c.program = running_program();
  c.pending = paths::support_file(first_start::kPendingFile);
#if WL_TEST_SEAMS
  apply_test_seams(c);
#endif
  return c;
}

Result<std::shared_ptr<Facility>> obtain(const Config& config, ExitGate& gate) {
  // The scheme is checked here rather than in configured, so test-seam endpoints are also held to
  // https.
  if (!config.endpoint.starts_with("https://"))
    return fail("the update endpoint is not an https address");
  auto key = parse_public_key_base64(config.pubkey);
  if (!key) return fail("unusable public key: " + key.error());
  // The gate is held by reference, so it must outlive the facility.
  return std::shared_ptr<Facility>(std::make_shared<HttpsFacility>(config, *key, gate));
}

}  // namespace wl::updater
