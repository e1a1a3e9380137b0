/*
 * Reads the build identity from an ELF file without loading it. It checks the 64-bit ELF header,
 * then reads the program headers and the contents of each PT_NOTE segment with bounded preads. It
 * walks each segment's notes until one has the build note's type, name and size. A file that is
 * short, not 64-bit ELF or too large in these parts gives no identity rather than an error; only a
 * failed read is an error.
 */
#include "common/build_id.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "build_id_value.h"
#include "common/fd.h"

namespace wl {

namespace {

constexpr BuildId kOwnBuild = {WL_BUILD_ID_BYTES};

// Program headers and note segments are small; anything larger is not ours.
constexpr std::size_t kMaxHeaders = 64 * sizeof(Elf64_Phdr);
// Caps read lengths so a corrupt header cannot make the reads allocate huge buffers.
constexpr std::size_t kMaxNotes = 64 * 1024;

// Reads exactly `size` bytes at `offset`; false at a short read.
Result<bool, IoError> read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
  // pread leaves the file offset alone and may return less than asked, so the loop continues from
  // `done`; zero bytes means end of file.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, static_cast<char*>(into) + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(IoError::from_errno(errno));
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Rounds up to a multiple of align: size 5, align 4 gives 8; size 12 gives 12.
std::size_t padded(std::size_t size, std::size_t align) {
  return (size + align - 1) / align * align;
}

// Our note among the notes of one segment, if it is there.
std::optional<BuildId> find_note(std::string_view notes, std::size_t align) {
  // Each note is a header, the name padded to `align`, then the descriptor padded to `align`; the
  // next note starts after both.
  while (notes.size() >= sizeof(Elf64_Nhdr)) {
    Elf64_Nhdr header;
    std::memcpy(&header, notes.data(), sizeof header);
    notes.remove_prefix(sizeof header);
    const std::size_t desc_at = padded(header.n_namesz, align);
    const std::size_t next = desc_at + padded(header.n_descsz, align);
    // A record running past the segment's end stops the walk with no identity.
    if (next > notes.size()) return std::nullopt;
    const std::string_view name = notes.substr(0, header.n_namesz);
    // The name view spans n_namesz bytes and is compared with all of kBuildNoteName including its
    // terminating NUL, so n_namesz must be exactly that size.
    if (header.n_type == kBuildNoteType && header.n_descsz == sizeof(BuildId) &&
        name == std::string_view(kBuildNoteName, sizeof kBuildNoteName)) {
      BuildId id;
      std::memcpy(id.data(), notes.data() + desc_at, id.size());
      return id;
    }
    notes.remove_prefix(next);
  }
  return std::nullopt;
}

}  // namespace

const BuildId& own_build() {
  return kOwnBuild;
}

Result<std::optional<BuildId>, IoError> build_of(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(IoError::from_errno(errno));
  return build_of_fd(fd.get());
}

Result<std::optional<BuildId>, IoError> build_of_fd(int fd) {
  Elf64_Ehdr elf{};
  auto got = read_at(fd, &elf, sizeof elf, 0);
  if (!got) return fail(std::move(got).error());
  // A short file or a foreign format is not an error: it simply carries no identity.
  if (!*got || std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 ||
      elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_phentsize != sizeof(Elf64_Phdr))
    return std::optional<BuildId>();
  const std::size_t headers_size = std::size_t{elf.e_phnum} * sizeof(Elf64_Phdr);
  if (headers_size > kMaxHeaders) return std::optional<BuildId>();
  std::vector<Elf64_Phdr> headers(elf.e_phnum);
  got = read_at(fd, headers.data(), headers_size, elf.e_phoff);
  if (!got) return fail(std::move(got).error());
  if (!*got) return std::optional<BuildId>();
  for (const auto& h : headers) {
    if (h.p_type != PT_NOTE || h.p_filesz > kMaxNotes) continue;
    std::string notes(h.p_filesz, '\0');
    got = read_at(fd, notes.data(), notes.size(), h.p_offset);
    if (!got) return fail(std::move(got).error());
    if (!*got) continue;
    // Note segments are walked with 8-byte padding only when aligned to 8, otherwise with the
    // usual 4.
    if (auto id = find_note(notes, h.p_align == 8 ? 8 : 4)) return id;
  }
  return std::optional<BuildId>();
}

}  // namespace wl
