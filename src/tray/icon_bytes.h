#pragma once

// The PNG files of icons/, as the build embeds them (icon_bytes_*.cpp in the
// build folder).

#include <cstddef>

namespace wl::tray::icon_bytes {

extern const unsigned char off[];
extern const std::size_t off_size;
extern const unsigned char on[];
extern const std::size_t on_size;

}  // namespace wl::tray::icon_bytes
