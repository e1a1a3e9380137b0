#pragma once

// The C boundary between the desktop module and wakelantern-webview.so, the
// only code that links WebKit. The desktop module loads it at the popover's
// first show and hands it a GTK container to fill; from then on the module
// calls back through `wl_webview_host` and the desktop module drives it
// through the functions below. Only C types and GTK pointers cross: no C++
// object, string or exception.
//
// Threads: everything on both sides runs on the UI thread.

#include <stddef.h>
#include <stdint.h>

typedef struct _GtkContainer GtkContainer;
typedef struct _GdkRGBA GdkRGBA;

extern "C" {

// The web view and everything it owns. Lives as long as the process.
struct wl_webview;

// One call of the page, waiting for its answer. Answered exactly once with
// wl_webview_answer, which frees it; until then the page's promise waits.
struct wl_webview_call;

// A response body the host lends for one page-file request; `release` is
// called with `data` once the module has no more use for the bytes.
struct wl_webview_file {
  const char* bytes;
  size_t size;
  const char* content_type;  // static text
  void (*release)(void* data);
  void* data;
};

struct wl_webview_host {
  void* data;
  // Fills `out` for a request of `path` (what follows the origin, query and
  // fragment included) and returns 1, or returns 0 when there is nothing to
  // serve.
  int (*page_file)(void* data, const char* path, wl_webview_file* out);
  // A call of the page: the command key, its arguments as JSON text and the
  // address of the page the web view shows at the moment of the call.
  void (*call)(void* data, const char* command, const char* args_json, const char* page_address,
               wl_webview_call* call);
  // A new document replaced the page (`finished` 0: every callback the page
  // registered is gone), or the document finished loading (`finished` 1).
  void (*load_changed)(void* data, int finished);
};

struct wl_webview_options {
  const char* scheme;         // of the page origin, e.g. "wakelantern"
  const char* origin;         // the page origin itself, e.g. "wakelantern://app"
  const char* start;          // the address loaded first
  const GdkRGBA* background;  // where the page paints nothing; alpha 0 to see through
  const char* data_dir;       // the web view's own storage and caches
  const char* cache_dir;
  // Another address that may be shown although it is not under `origin`
  // (test builds only load one); null for none.
  const char* also_allowed;
};

// Creates the web view inside `parent` and starts loading `start`. Returns
// null with a NUL-terminated description in `error` on failure.
using wl_webview_create_fn = wl_webview* (*)(GtkContainer* parent,
                                             const wl_webview_options* options,
                                             const wl_webview_host* host, char* error,
                                             size_t error_size);

// Answers a call: `envelope_json` is {"ok":<value>} or {"err":"<text>"}.
using wl_webview_answer_fn = void (*)(wl_webview_call* call, const char* envelope_json);

// Calls the page's registered callback `handler` with the message built by
// the host ({"event":…,"id":…,"payload":…}), passed as JSON text.
using wl_webview_deliver_fn = void (*)(wl_webview* view, int64_t handler, const char* message_json);

// Changes the background (the screen's compositing came or went).
using wl_webview_set_background_fn = void (*)(wl_webview* view, const GdkRGBA* background);
}

namespace wl::webview {
inline constexpr const char* kModuleFile = "wakelantern-webview.so";
inline constexpr const char* kCreateSymbol = "wl_webview_create";
inline constexpr const char* kAnswerSymbol = "wl_webview_answer";
inline constexpr const char* kDeliverSymbol = "wl_webview_deliver";
inline constexpr const char* kSetBackgroundSymbol = "wl_webview_set_background";
}  // namespace wl::webview
