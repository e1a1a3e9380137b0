#pragma once

// Who this program is: the names that files, entries and requests carry.

#include <string_view>

#include "build_settings.h"

namespace wl::identity {

inline constexpr std::string_view kName = "Wakelantern";
inline constexpr std::string_view kIdentifier = "app.marrowby.wakelantern";
inline constexpr std::string_view kVersion = WL_VERSION;
// How this build is distributed ("app-store" is the other edition); the page
// and the usage report both carry it.
inline constexpr std::string_view kEdition = "direct";
// The platform this build runs on, as the usage report and the release
// manifest name it.
inline constexpr std::string_view kOs = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kCpu = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kCpu = "aarch64";
#else
#error "name this processor for the usage report and the release manifest"
#endif
// The maker's support address: the help screen and the tray's support link.
inline constexpr std::string_view kSupportEmail = "support@marrowby.app";
// The maker's page about the product: what the page opens for an update
// without release notes.
inline constexpr std::string_view kProductPage = "https://marrowby.app/wakelantern";

}  // namespace wl::identity
