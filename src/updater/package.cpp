/*
 * Unpacks the update package from memory. It walks the tar archive block by block and checks each
 * header's magic, version and checksum. It accepts only plain files whose names appear in
 * kProgramFileNames, each at most once, storing each in its name's slot of ProgramFiles. The walk
 * ends at the first all-zero block, after which only zeros may follow, and every name must have
 * been found.
 */
#include "updater/package.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/text.h"

namespace wl::updater {

namespace {

constexpr std::size_t kBlock = 512;

// Offsets and sizes of the ustar header fields we read.
struct Field {
  std::size_t offset;
  std::size_t size;
};
constexpr Field kName{0, 100};
constexpr Field kSize{124, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeflag = 156;
constexpr Field kLinkname{157, 100};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kPrefix{345, 155};

std::string_view field(std::string_view header, Field f) {
  return header.substr(f.offset, f.size);
}

// A NUL-terminated text field (the NUL may be missing when it is full).
std::string_view text_field(std::string_view header, Field f) {
  auto s = field(header, f);
  return s.substr(0, s.find('\0'));
}

// An octal number, maybe led by spaces and ended by NULs or spaces.
std::optional<std::uint64_t> octal(std::string_view s) {
  const auto start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  s.remove_prefix(start);
  // For example, the size field "00000001750\0" gives 1000 (512 + 7·64 + 5·8). A field of spaces
  // only, or "12 3" with a digit after a space, gives nullopt.
  std::uint64_t n = 0;
  std::size_t digits = 0;
  for (; digits < s.size() && s[digits] >= '0' && s[digits] <= '7'; ++digits) {
    // Above UINT64_MAX >> 3, another multiplication by 8 would overflow; at that bound, n·8 + 7
    // still fits.
    if (n > (UINT64_MAX >> 3)) return std::nullopt;
    n = n * 8 + static_cast<std::uint64_t>(s[digits] - '0');
  }
  if (digits == 0) return std::nullopt;
  for (char c : s.substr(digits))
    if (c != '\0' && c != ' ') return std::nullopt;
  return n;
}

bool all_zero(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '\0'; });
}

bool checksum_matches(std::string_view header) {
  auto stored = octal(field(header, kChecksum));
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum field counts as eight spaces (8·32 = 256), and every other byte is added as
    // unsigned.
    const bool in_checksum = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.size;
    sum += in_checksum ? std::uint64_t{' '} : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

}  // namespace

Result<ProgramFiles> unpack(std::string_view tar) {
  if (tar.size() > kMaxPackageBytes)
    return fail(format("the package is larger than {} bytes", kMaxPackageBytes));
  if (tar.size() % kBlock != 0) return fail("the package is not a tar archive");
  ProgramFiles files;
  std::array<bool, kProgramFileNames.size()> found{};
  std::size_t pos = 0;
  for (;;) {
    if (pos + kBlock > tar.size()) return fail("the package ends without an end-of-archive mark");
    const auto header = tar.substr(pos, kBlock);
    if (all_zero(header)) break;
    // Only the POSIX magic "ustar\0" with version "00" passes; a GNU header, whose magic differs,
    // is refused.
    if (field(header, kMagic) != std::string_view("ustar\0", 6) ||
        field(header, kVersion) != "00" || !checksum_matches(header))
      return fail("the package is not a POSIX tar archive");

    const auto name = text_field(header, kName);
    const char type = header[kTypeflag];
    // Type '0' or NUL is a regular file. An empty prefix means there is no folder part, and an
    // empty link name rules out a link.
    if ((type != '0' && type != '\0') || !text_field(header, kLinkname).empty() ||
        !text_field(header, kPrefix).empty())
      return fail(format("the package holds something other than a plain file: {}", name));
    const auto* known = std::find(kProgramFileNames.begin(), kProgramFileNames.end(), name);
    if (known == kProgramFileNames.end())
      return fail(format("the package holds a file that is not ours: {}", name));
    const auto index = static_cast<std::size_t>(known - kProgramFileNames.begin());
    if (found[index]) return fail(format("the package holds {} twice", name));

    auto size = octal(field(header, kSize));
    pos += kBlock;
    // The header fit, so pos is at most tar.size() here; the subtraction cannot wrap, and a size
    // past the end is caught.
    if (!size || *size > tar.size() - pos) return fail(format("{} is cut short", name));
    files[index] = std::string(tar.substr(pos, static_cast<std::size_t>(*size)));
    found[index] = true;
    // Data is padded to whole blocks, so a 1000-byte file moves pos by 1024.
    pos += (static_cast<std::size_t>(*size) + kBlock - 1) / kBlock * kBlock;
  }
  // The end-of-archive mark is two zero blocks; tar pads the archive further
  // with zeros, and nothing else may follow.
  const auto rest = tar.substr(pos);
  // pos still points at the first zero block, so rest must span at least two blocks and be zero
  // throughout.
  if (rest.size() < 2 * kBlock || !all_zero(rest))
    return fail("the package holds more than the end-of-archive mark allows");
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!found[i]) return fail(format("the package has no {}", kProgramFileNames[i]));
  return files;
}

}  // namespace wl::updater
