#pragma once

// The network and file work of the self-updater: reading the release
// manifest, downloading and verifying a package, and putting it in place of
// the running program. The updater (updater.h) decides when; this does it.
//
// Every error text is a one-line diagnostic for the log; the user only ever
// sees the updater's fixed sentences.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appctx/context.h"
#include "common/result.h"
#include "semver/semver.h"
#include "updater/install.h"
#include "updater/minisign.h"
#include "updater/package.h"

namespace wl::updater {

// A newer release, as the manifest described it.
struct Descriptor {
  std::string version;  // a semantic version, as the manifest wrote it
  std::optional<std::string> notes;
  std::string package_url;  // https
  std::string minisig;      // the package's signature file
  std::string target;       // "linux-x86_64"

  bool operator==(const Descriptor&) const = default;
};

// A downloaded package, verified; shared rather than copied.
using Package = std::shared_ptr<const std::string>;

// Called for each chunk downloaded: its size, and the size the server
// announced when it did.
using ChunkFn = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

class Facility {
 public:
  virtual ~Facility() = default;

  // None when the manifest names no version newer than the running one. A
  // release signed with another key than ours fails the check.
  virtual Result<std::optional<Descriptor>> check() = 0;
  // Whether an install could put its files in place of the running
  // program's; checked before anything is downloaded for one.
  virtual Result<void, Refusal> can_install() = 0;
  // The package of `release`, verified against the public key.
  virtual Result<Package> download(const Descriptor& release, const ChunkFn& on_chunk) = 0;
  // Verifies `package` again and puts its files in place of the running
  // program's. Gives what the restart needs: the executable to start, and
  // the old files to put back should it not start.
  virtual Result<Installed> install(const Descriptor& release, const std::string& package) = 0;
};

// What the facility is built from.
struct Config {
  std::string endpoint;  // the manifest's https address
  std::string pubkey;    // Base64 of the minisign public-key file
  std::string ca_file;   // empty: the system's certificate store
  std::chrono::seconds stall_time{60};
  std::chrono::seconds check_interval{21600};
  // How long a restarted program may take to answer before it counts as
  // hung and the old one comes back.
  std::chrono::milliseconds start_limit = first_start::kStartLimit;
  semver::Version current;  // the running version
  // The running program's files, found once at start: after an install the
  // running executable no longer has a name to find it by.
  Result<ProgramFiles> program = fail("not looked up");
  std::string dpkg_info = kDpkgInfo;
  // Where an install records the new files' first start.
  std::string pending;
  // Test builds: an install stops this process once the new files are in
  // place, for a test to kill it there; or, with a FIFO's path in
  // `hold_once_placed`, waits there until a test writes to it while the
  // program serves on.
  bool stop_once_placed = false;
  std::string hold_once_placed;
};

// The endpoint and key of the updater's section of the application's
// configuration (its first endpoint), the package's version, the system
// store and the running program. Test builds let WL_TEST_UPDATE_ENDPOINT,
// WL_TEST_UPDATE_PUBKEY, WL_TEST_UPDATE_CA, WL_TEST_UPDATE_STALL_SECONDS,
// WL_TEST_UPDATE_INTERVAL_SECONDS, WL_TEST_UPDATE_START_SECONDS,
// WL_TEST_UPDATE_STOP_ONCE_PLACED and WL_TEST_UPDATE_HOLD_ONCE_PLACED stand
// in; release builds do not read them.
// The error says what the configuration lacks.
Result<Config> configured(const appctx::AppContext& context);

// The facility over HTTPS for `config`, or the error that makes it unusable
// (an endpoint that is not https, a public key that is not one).
Result<std::shared_ptr<Facility>> obtain(const Config& config, ExitGate& gate);

}  // namespace wl::updater
