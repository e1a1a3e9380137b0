#pragma once

// The release manifest that the update host serves at the endpoint: which
// version is the latest, its release notes, and for each operating system
// and processor the package's address and the text of its minisign
// signature file. Compact JSON:
//
//   {"release":"0.4.0","notes":"Faster start-up.","builds":[
//     {"os":"linux","cpu":"x86_64","package":"https://.../wakelantern-0.4.0-linux-x86_64.tar",
//      "minisig":"untrusted comment: ...\n...\ntrusted comment: wakelantern 0.4.0
//      linux-x86_64\n...\n"}]}
//
// "release" (a semantic version) and "builds" are required, "notes" may be a
// string, null or absent; every build needs all four members. Unknown keys
// are ignored; a repeated key, a value of another type or a release that is
// not a semantic version makes the whole manifest unreadable.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "semver/semver.h"

namespace wl::updater {

// The largest manifest read: more is not a manifest of ours.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;

struct Build {
  std::string os;
  std::string cpu;
  std::string package;  // an https address
  std::string minisig;  // the signature file's text

  bool operator==(const Build&) const = default;
};

struct Manifest {
  std::string release;
  semver::Version version;  // `release` parsed
  std::optional<std::string> notes;
  std::vector<Build> builds;
};

// The error is a one-line diagnostic for the log.
Result<Manifest> parse_manifest(std::string_view text);

// "linux-x86_64": how a signature's trusted comment names the platform.
std::string target_name(std::string_view os, std::string_view cpu);

// The first build for `os` and `cpu`, if any.
const Build* build_for(const Manifest& manifest, std::string_view os, std::string_view cpu);

// Whether a trusted comment names this very release: its first three words
// (separated by spaces or tabs) are "wakelantern", the version text and the
// target name; more words may follow. An old package signed for another
// version or platform cannot be served as this one.
bool names_release(std::string_view trusted_comment, std::string_view version,
                   std::string_view target);

}  // namespace wl::updater
