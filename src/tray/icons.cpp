#include "tray/icons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>

#include "common/env.h"
#include "common/file.h"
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

// The runtime folder lives in memory and goes away with the session, which is
// all the icons need; without one the support folder serves. Either is
// private, so a file there is ours to replace by its name; neither is ever
// reached through a link, whose planter chose where it points.
Result<std::string, IoError> icon_folder() {
  using paths::FolderLinks;
  if (auto runtime = env_value("XDG_RUNTIME_DIR"); runtime && runtime->front() == '/') {
    std::string base = fs::join(*runtime, identity::kIdentifier);
    std::string folder = fs::join(base, "icons");
    if (paths::ensure_private_folder(base, FolderLinks::Refuse) &&
        paths::ensure_private_folder(folder, FolderLinks::Refuse))
      return folder;
  }
  auto folder = paths::ensure_support_file("icons");
  if (!folder) return folder;
  if (auto made = paths::ensure_private_folder(*folder, FolderLinks::Refuse); !made)
    return fail(made.error());
  return folder;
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
    // Replaced whole, so a host reading it never sees half an image.
    auto written = fs::replace_file(
        fs::join(*folder, format("{}.png", image.name)),
        std::string_view(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()),
        fs::Durability::SurvivesCrash, fs::Links::ReplaceName);
    if (!written) return fail(format("Could not write the tray images: {}", written.error().text));
  }
  return std::move(folder).value();
}

}  // namespace wl::tray::icons
