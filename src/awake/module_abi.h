#pragma once

// The C boundary between the core and wakelantern-awake.so. The executable
// links libstdc++ statically and the module dynamically, so only C types
// cross it: no C++ object, string or exception.

#include <stddef.h>

extern "C" {

struct wl_awake_request {
  int idle;
  int sleep;
  int display;
  const char* reason;
  const char* app_name;
  const char* app_id;
};

// Opaque to the core; owned by the module until given back.
struct wl_awake_hold;

// Takes a hold, blocking until every request is answered. On failure returns
// null, with nothing left taken, and a NUL-terminated description in `error`
// (truncated to `error_size`).
using wl_awake_take_fn = wl_awake_hold* (*)(const wl_awake_request* request, char* error,
                                            size_t error_size);
// Releases the hold and frees it; blocks until the release is done.
using wl_awake_release_fn = void (*)(wl_awake_hold* hold);
}

namespace wl::awake {
inline constexpr const char* kModuleFile = "wakelantern-awake.so";
inline constexpr const char* kTakeSymbol = "wl_awake_take";
inline constexpr const char* kReleaseSymbol = "wl_awake_release";
}  // namespace wl::awake
