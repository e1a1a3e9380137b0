#include "updater/manifest.h"

#include <type_traits>

#include "common/text.h"
#include "json/decode.h"
#include "json/reader.h"

namespace wl::updater {

namespace {

using json::Error;
using Step = Result<void, Error>;

template <class T>
Step take(Result<T, Error> got, T& into) {
  if (!got) return fail(std::move(got).error());
  into = std::move(got).value();
  return {};
}

Result<Build, Error> read_build(json::Reader& r) {
  static constexpr json::Field kFields[] = {{"os"}, {"cpu"}, {"package"}, {"minisig"}};
  Build b;
  std::string* members[] = {&b.os, &b.cpu, &b.package, &b.minisig};
  auto read = json::decode_struct(r, "a build", kFields, [&](std::size_t i) {
    return take(json::decode_string(r), *members[i]);
  });
  if (!read) return fail(std::move(read).error());
  return b;
}

Result<Manifest, Error> read_manifest(json::Reader& r) {
  static constexpr json::Field kFields[] = {{"release"}, {"notes", false}, {"builds"}};
  Manifest m;
  auto read = json::decode_struct(r, "a release manifest", kFields, [&](std::size_t i) -> Step {
    switch (i) {
      case 0: return take(json::decode_string(r), m.release);
      case 1: return take(json::decode_optional(r, json::decode_string), m.notes);
      default:
        return json::decode_sequence(r, [&](json::Reader& element) -> Step {
          auto build = read_build(element);
          if (!build) return fail(std::move(build).error());
          m.builds.push_back(std::move(build).value());
          return {};
        });
    }
  });
  if (!read) return fail(std::move(read).error());
  return m;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  if (text.size() > kMaxManifestBytes)
    return fail(format("the manifest is larger than {} bytes", kMaxManifestBytes));
  json::Reader r(text);
  auto manifest = read_manifest(r);
  if (manifest) {
    if (auto end = r.finish(); !end) manifest = fail(std::move(end).error());
  }
  if (!manifest) return fail("unreadable manifest: " + manifest.error().text());
  auto version = parse_version(manifest->release);
  if (!version) return fail("the manifest's release is not a semantic version");
  manifest->version = std::move(*version);
  return std::move(manifest).value();
}

std::string target_name(std::string_view os, std::string_view cpu) {
  return format("{}-{}", os, cpu);
}

const Build* build_for(const Manifest& manifest, std::string_view os, std::string_view cpu) {
  for (const auto& b : manifest.builds)
    if (b.os == os && b.cpu == cpu) return &b;
  return nullptr;
}

bool names_release(std::string_view trusted_comment, std::string_view version,
                   std::string_view target) {
  const std::string_view expected[] = {"wakelantern", version, target};
  std::string_view rest = trusted_comment;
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
