#include "tray/icons.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>

#include "common/fd.h"
#include "common/fs.h"
#include "common/identity.h"
#include "common/io_error.h"
#include "common/text.h"
#include "glib_common/gobject.h"
#include "paths/paths.h"
#include "tray/icon_bytes.h"

namespace wl::tray::icons {

namespace {

struct Image {
  std::string_view name;
  std::span<const unsigned char> bytes;
};

Result<void> check_decodes(const Image& image) {
  GErrorPtr error;
  GRef<GdkPixbufLoader> loader =
      GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", error.out_ptr()));
  bool decoded = loader && gdk_pixbuf_loader_write(loader.get(), image.bytes.data(),
                                                   image.bytes.size(), error.out_ptr());
  // Closing is needed even after a failed write; its error is the first one
  // only when the write went through.
  if (loader) {
    GErrorPtr close_error;
    bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out_ptr());
    if (decoded && !closed) {
      decoded = false;
      error = std::move(close_error);
    }
  }
  if (decoded && !gdk_pixbuf_loader_get_pixbuf(loader.get())) decoded = false;
  if (!decoded)
    return fail(format("Could not decode the tray image {}: {}", image.name,
                       error ? error.message() : std::string("no image")));
  return ok();
}

// Opens `path` as a folder of ours that nobody else can reach, creating it
// when missing. A link, another user's folder or anything else is refused.
Result<Fd, IoError> private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(IoError::from_errno(errno));
  Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(IoError::from_errno(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail(IoError::from_errno(errno));
  if (st.st_uid != geteuid())
    return fail(
        IoError::of(IoError::Kind::PermissionDenied, format("{} belongs to another user", path)));
  if ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0)
    return fail(IoError::from_errno(errno));
  return fd;
}

// The runtime folder lives in memory and goes away with the session, which is
// all the icons need; without one the support folder serves.
Result<std::pair<std::string, Fd>, IoError> icon_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string base = fs::join(runtime, identity::kIdentifier);
    if (auto parent = private_folder(base)) {
      std::string folder = fs::join(base, "icons");
      if (auto fd = private_folder(folder)) return std::pair{folder, std::move(*fd)};
    }
  }
  auto support = paths::ensure_support_dir();
  if (!support) return fail(support.error());
  std::string folder = fs::join(*support, "icons");
  auto fd = private_folder(folder);
  if (!fd) return fail(fd.error());
  return std::pair{folder, std::move(*fd)};
}

// Replaces the file whole, so a host reading it never sees half an image.
Result<void, IoError> write_file(int folder, const std::string& name,
                                 std::span<const unsigned char> bytes) {
  std::string temp = format(".{}.{}.tmp", name, getpid());
  Fd fd(openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(IoError::from_errno(errno));
  auto written = write_all(
      fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (written && renameat(folder, temp.c_str(), folder, name.c_str()) == 0) return {};
  int err = errno;
  unlinkat(folder, temp.c_str(), 0);
  if (!written) return fail(written.error());
  return fail(IoError::from_errno(err));
}

}  // namespace

Result<std::string> install() {
  const Image images[] = {
      {kOff, {icon_bytes::off, icon_bytes::off_size}},
      {kOn, {icon_bytes::on, icon_bytes::on_size}},
  };
  for (const auto& image : images)
    if (auto decoded = check_decodes(image); !decoded) return fail(decoded.error());
  auto folder = icon_folder();
  if (!folder) return fail(format("Could not write the tray images: {}", folder.error().text));
  for (const auto& image : images) {
    auto written = write_file(folder->second.get(), format("{}.png", image.name), image.bytes);
    if (!written) return fail(format("Could not write the tray images: {}", written.error().text));
  }
  return std::move(folder->first);
}

}  // namespace wl::tray::icons
