/*
 * Turns the two PNG images embedded in the program into GdkPixbuf objects and matching ARGB
 * pixmaps. decode runs decode_image for "off" and then "on". Each image is decoded once through a
 * gdk-pixbuf loader in decode_png, and to_pixmap converts that same pixbuf. The first failure
 * stops decode, and its message names the image.
 */
#include "tray/icons.h"

#include <span>
#include <string_view>

#include "common/text.h"
#include "tray/icon_bytes.h"

namespace wl::tray::icons {

namespace {

Result<GRef<GdkPixbuf>> decode_png(std::string_view name, std::span<const unsigned char> bytes) {
  GErrorPtr error;
  GRef<GdkPixbufLoader> loader =
      GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", error.out_ptr()));
  // A loader that could not be made leaves decoded false and keeps the error from its creation.
  bool decoded =
      loader && gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out_ptr());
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
  // The loader owns this pixbuf; the retain below adds the reference that lets it outlive the
  // loader.
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // A write and close that succeed without yielding an image leave error empty, hence "no image".
  if (!pixbuf)
    return fail(format("Could not decode the tray image {}: {}", name,
                       error ? error.message() : std::string("no image")));
  return GRef<GdkPixbuf>::retain(pixbuf);
}

Result<Image> decode_image(std::string_view name, std::span<const unsigned char> bytes) {
  auto pixbuf = decode_png(name, bytes);
  if (!pixbuf) return fail(pixbuf.error());
  Pixmap pixmap = to_pixmap(pixbuf->get());
  return Image{std::move(*pixbuf), std::move(pixmap)};
}

}  // namespace

Pixmap to_pixmap(GdkPixbuf* pixbuf) {
  Pixmap out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Four bytes per pixel, exactly what the loop appends, so the vector never grows during the
  // loop.
  out.argb.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
  for (int y = 0; y < out.height; ++y) {
    // Rows are padded to the stride; the last row may not be.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < out.width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      // A pixel with R, G, B, A of 10, 20, 30, 200 becomes 200, 10, 20, 30. With three channels,
      // alpha is 255.
      out.argb.insert(out.argb.end(), {alpha ? p[3] : guchar{255}, p[0], p[1], p[2]});
    }
  }
  return out;
}

Result<Images> decode() {
  auto off = decode_image("off", {icon_bytes::off, icon_bytes::off_size});
  if (!off) return fail(off.error());
  auto on = decode_image("on", {icon_bytes::on, icon_bytes::on_size});
  if (!on) return fail(on.error());
  return Images{std::move(*off), std::move(*on)};
}

}  // namespace wl::tray::icons
