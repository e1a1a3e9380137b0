/*
 * Parses semantic-version text into Version and orders versions by precedence. parse works from
 * the right. It cuts the build metadata after the first '+', then the pre-release identifiers
 * after the first '-', and then needs exactly three dot-separated core numbers. The character
 * helpers check every part. compare_identifiers compares numbers by length, which holds only
 * because parse refused leading zeros in numeric pre-release identifiers.
 */
#include "semver/semver.h"

#include <algorithm>
#include <limits>

namespace wl::semver {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

bool identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Digits without a leading zero ("0" itself is fine), fitting 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiply, so n * 10 + digit never wraps. A twenty-digit number
    // above the 64-bit maximum is refused instead.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// There is always at least one part. "" gives [""], "1..2" gives ["1", "", "2"] and a trailing dot
// gives an empty last part. Callers refuse empty parts.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

bool valid_identifiers(std::string_view s) {
  for (auto part : split_dots(s))
    if (part.empty() || !std::all_of(part.begin(), part.end(), identifier_char)) return false;
  return true;
}

std::weak_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros, a longer number is a larger one, whatever its
    // size.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::weak_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // When either list is empty, the longer list is lower. "1.0.0-rc" against "1.0.0" gives 0 <=> 1,
  // which is less. Two releases compare as equal.
  if (pre.empty() || other.pre.empty()) return other.pre.size() <=> pre.size();
  const std::size_t n = std::min(pre.size(), other.pre.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifiers(pre[i], other.pre[i]); c != 0) return c;
  return pre.size() <=> other.pre.size();
}

std::optional<Version> parse(std::string_view text) {
  if (text.size() > kMaxText) return std::nullopt;
  Version v;
  // Build metadata is cut first, so a '-' inside it never starts a pre-release. "1.2.3-rc+b-7"
  // gives pre "rc" and build "b-7".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    if (!valid_identifiers(build)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    const auto pre = text.substr(dash + 1);
    if (!valid_identifiers(pre)) return std::nullopt;
    for (auto part : split_dots(pre)) {
      // Leading zeros are refused only in numeric pre-release identifiers, not in build metadata.
      // "1.0.0-01" fails while "1.0.0+01" parses.
      if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]);
  const auto minor = number(core[1]);
  const auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace wl::semver
