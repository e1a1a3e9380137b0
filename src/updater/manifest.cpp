/*
 * Parses the release manifest's JSON into a Manifest, then finds the build for one platform and
 * checks a signature's trusted comment against a release. parse_manifest limits the size, reads
 * the object through the kBuildFields and kManifestFields tables, requires the reader to finish,
 * and parses the release as a semantic version.
 */
#include "updater/manifest.h"

#include <tuple>
#include <type_traits>

#include "common/text.h"
#include "json/fields.h"
#include "json/reader.h"

namespace wl::updater {

namespace {

using enum json::Presence;

constexpr std::tuple kBuildFields{
    json::field<&Build::os>("os"),
    json::field<&Build::cpu>("cpu"),
    json::field<&Build::package>("package"),
    json::field<&Build::minisig>("minisig"),
};

// Only notes is Defaulted; release and builds, like all four build fields, have no presence
// argument and so are required.
constexpr std::tuple kManifestFields{
    json::field<&Manifest::release>("release"),
    json::field<&Manifest::notes>("notes", Defaulted),
    json::field<&Manifest::builds>("builds"),
};

}  // namespace

// Found by the reader of the manifest's "builds".
Result<Build, json::Error> read_json(json::Reader& r, std::type_identity<Build>) {
  return json::read_fields<Build>(r, "a build", kBuildFields);
}

namespace {

Result<Manifest, json::Error> read_manifest(json::Reader& r) {
  return json::read_fields<Manifest>(r, "a release manifest", kManifestFields);
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  if (text.size() > kMaxManifestBytes)
    return fail(format("the manifest is larger than {} bytes", kMaxManifestBytes));
  json::Reader r(text);
  auto manifest = read_manifest(r);
  if (manifest) {
    // If finish fails, it turns a manifest that parsed into an error, so both kinds of failure
    // reach the one message below.
    if (auto end = r.finish(); !end) manifest = fail(std::move(end).error());
  }
  if (!manifest) return fail("unreadable manifest: " + manifest.error().text());
  auto version = semver::parse(manifest->release);
  if (!version) return fail("the manifest's release is not a semantic version");
  manifest->version = std::move(*version);
  return std::move(manifest).value();
}

std::string target_name(std::string_view os, std::string_view cpu) {
  return format("{}-{}", os, cpu);
}

// A linear search: when two builds share a platform, the earlier one in the array wins.
const Build* build_for(const Manifest& manifest, std::string_view os, std::string_view cpu) {
  for (const auto& b : manifest.builds)
    if (b.os == os && b.cpu == cpu) return &b;
  return nullptr;
}

bool names_release(std::string_view trusted_comment, std::string_view version,
                   std::string_view target) {
  const std::string_view expected[] = {"wakelantern", version, target};
  std::string_view rest = trusted_comment;
  // Each pass skips spaces and tabs and then compares the whole next word. With "wakelantern 0.4.0
  // linux-x86_64 beta" all three words match and the rest is ignored. "wakelantern 0.4.0x
  // linux-x86_64" fails on the second word, and "wakelantern 0.4.0" runs out of text and fails.
  for (auto word : expected) {
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \t");
    if (rest.substr(0, end) != word) return false;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return true;
}

}  // namespace wl::updater
