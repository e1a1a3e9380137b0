#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "common/fd.h"
#include "common/file.h"
#include "common/utf8.h"
#include "paths/paths.h"

namespace wl::paths {

namespace {

// A token is 32 characters; this leaves room for white space put around it
// by hand.
constexpr std::size_t kMaxTokenFile = 4096;

Result<void, IoError> fill_random(std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(data + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// 128 bits from the kernel's generator, marked as a version-4 UUID (its 13th
// hex digit 4, its 17th one of 8, 9, a, b), as 32 lowercase hex digits.
Result<std::string, IoError> new_token() {
  std::array<std::uint8_t, 16> bytes{};
  auto filled = fill_random(bytes.data(), bytes.size());
  if (!filled) return fail(std::move(filled).error());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (std::uint8_t b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0F]);
  }
  return token;
}

}  // namespace

Result<std::string, IoError> write_token() {
  auto file = ensure_support_file(kTokenFile);
  if (!file) return file;
  auto token = new_token();
  if (!token) return token;

  const std::string& path = *file;
  // A new file rather than a rewrite, so that permissions or an owner the old
  // one was given never carry over.
  ::unlink(path.c_str());
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(IoError::from_errno(errno));
  // The umask may have taken bits; the reader is always the owner.
  if (::fchmod(fd.get(), 0600) != 0) return fail(IoError::from_errno(errno));
  auto written = write_all(fd.get(), *token);
  if (!written) return fail(std::move(written).error());
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(IoError::from_errno(errno));
  return token;
}

Result<std::string, IoError> read_token() {
  // Read before every request of the command line: whatever stands in the
  // token's place, a FIFO nobody writes or a link to /dev/zero, must fail
  // rather than hang or fill memory.
  auto text = fs::read_regular_file(support_file(kTokenFile), kMaxTokenFile);
  if (!text) return fail(std::move(text).error());
  if (!utf8::is_valid(*text))
    return fail(IoError::of(IoError::Kind::InvalidData, "stream did not contain valid UTF-8"));
  return std::string(utf8::trim_white_space(*text));
}

}  // namespace wl::paths
