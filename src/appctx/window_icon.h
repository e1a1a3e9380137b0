#pragma once

// The default window icon's pixels, as the build embeds them from
// icons/window-icon.rgba (window_icon.cpp in the build folder).

#include <cstddef>

namespace wl::appctx::icon_bytes {

inline constexpr unsigned kWindowIconSide = 32;
extern const unsigned char window[];
extern const std::size_t window_size;

}  // namespace wl::appctx::icon_bytes
