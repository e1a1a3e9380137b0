// The tray images as StatusNotifier hosts read them: ARGB pixels in network
// byte order, row after row, whatever the pixbuf's layout in memory.

#include "tray/icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace wl::tray::icons {
namespace {

using Bytes = std::vector<unsigned char>;

Pixmap pixmap_of(Bytes data, bool alpha, int width, int height, int stride) {
  GRef<GdkPixbuf> pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      data.data(), GDK_COLORSPACE_RGB, alpha, 8, width, height, stride, nullptr, nullptr));
  return to_pixmap(pixbuf.get());
}

TEST(TrayImages, PixelsLeaveAsArgbRowAfterRow) {
  // Two by two: red, green / blue, a half-transparent white.
  const Bytes argb = {255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 255, 255, 255};
  struct Case {
    const char* what;
    Bytes data;
    bool alpha;
    int stride;
    Bytes expected;
  };
  const Case cases[] = {
      {"packed rows",
       {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128},
       true,
       8,
       argb},
      // GdkPixbuf pads rows to its stride; the padding is no pixel.
      {"padded rows",
       {255, 0, 0, 255, 0, 255, 0, 255, 9, 9, 9, 9, 0, 0, 255, 255, 255, 255, 255, 128},
       true,
       12,
       argb},
      // Without alpha every pixel is opaque.
      {"no alpha",
       {255, 0, 0, 0, 255, 0, 7, 7, 0, 0, 255, 255, 255, 255},
       false,
       8,
       {255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pixmap_of(c.data, c.alpha, 2, 2, c.stride), (Pixmap{2, 2, c.expected}));
  }
}

bool has_pixel(const Pixmap& p, Bytes argb) {
  for (std::size_t i = 0; i + 4 <= p.argb.size(); i += 4)
    if (std::equal(argb.begin(), argb.end(), p.argb.begin() + static_cast<std::ptrdiff_t>(i)))
      return true;
  return false;
}

TEST(TrayImages, TheBuiltInImagesAreTheGreyOffAndTheOrangeOn) {
  auto images = decode();
  ASSERT_TRUE(images) << images.error();
  const Bytes grey = {255, 0xc7, 0xc7, 0xcc}, orange = {255, 0xff, 0x9f, 0x0a};
  for (const Image* image : {&images->off, &images->on}) {
    EXPECT_EQ(image->pixmap.width, 32);
    EXPECT_EQ(image->pixmap.height, 32);
    EXPECT_EQ(image->pixmap.argb.size(), 32u * 32u * 4u);
    EXPECT_EQ(gdk_pixbuf_get_width(image->pixbuf.get()), 32);
  }
  EXPECT_TRUE(has_pixel(images->off.pixmap, grey));
  EXPECT_FALSE(has_pixel(images->off.pixmap, orange));
  EXPECT_TRUE(has_pixel(images->on.pixmap, orange));
  EXPECT_FALSE(has_pixel(images->on.pixmap, grey));
  EXPECT_EQ(&images->for_state(true), &images->on);
}

}  // namespace
}  // namespace wl::tray::icons
