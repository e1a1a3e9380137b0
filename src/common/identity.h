#pragma once

// Who this program is: the names that files, entries and requests carry.

#include <string_view>

namespace wl::identity {

inline constexpr std::string_view kName = "Wakelantern";
inline constexpr std::string_view kIdentifier = "app.marrowby.wakelantern";
inline constexpr std::string_view kVersion = WL_VERSION;

}  // namespace wl::identity
