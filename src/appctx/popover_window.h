#pragma once

// The application's one window, the popover that shows the page: the label
// by which the window shell creates it, the grant allows it and the desktop
// shell finds it, and the bounds of its size in logical pixels. Its width is
// fixed; its height is the page's, kept within the bounds.

#include <string_view>

namespace wl::appctx {

inline constexpr std::string_view kPopoverLabel = "main";
inline constexpr double kPopoverWidth = 300;
inline constexpr double kMinPopoverHeight = 120;
inline constexpr double kMaxPopoverHeight = 720;

}  // namespace wl::appctx
