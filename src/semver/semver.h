#pragma once

// Semantic versions ("1.2.3-rc.1+build.5"): strict parsing, and ordering by
// precedence, so that a release is offered only when it is really newer.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wl::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // build metadata; plays no part in the order

  // Precedence: numbers first, then a pre-release comes before its release,
  // and pre-release identifiers compare one by one (numbers numerically and
  // below words, words by their bytes, a shorter list first). Two versions
  // that differ only in build metadata are equivalent.
  std::weak_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Longer texts are refused: a version read from a release manifest ends up
// in a notification title.
inline constexpr std::size_t kMaxText = 128;

// The text as a semantic version, or none when it is not exactly one (no
// "v" prefix, no leading zeros in numbers, no empty identifiers, no white
// space).
std::optional<Version> parse(std::string_view text);

}  // namespace wl::semver
