#pragma once

// The tray's two images, built into the program: decoded once at start-up,
// for the StatusNotifier item (ARGB pixels on the bus) and for the XEmbed
// icon (a pixbuf). No file of them is ever written.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

#include "common/result.h"
#include "glib_common/gobject.h"

namespace wl::tray::icons {

// One image as StatusNotifier hosts read it: 32-bit ARGB pixels, each in
// network byte order (alpha, red, green, blue), row after row.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> argb;

  bool operator==(const Pixmap&) const = default;
};

struct Image {
  GRef<GdkPixbuf> pixbuf;
  Pixmap pixmap;
};

struct Images {
  Image off;
  Image on;

  const Image& for_state(bool active) const { return active ? on : off; }
};

// Decodes both images; the error names the one that failed. Any thread.
Result<Images> decode();

// `pixbuf`'s pixels in the hosts' order (an image without alpha is opaque).
// Any thread.
Pixmap to_pixmap(GdkPixbuf* pixbuf);

}  // namespace wl::tray::icons
