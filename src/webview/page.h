#pragma once

// The page inside a window: the web view of wakelantern-webview.so and what
// the page reaches through it. Its calls are judged by the permission grant
// against the address the web view shows at that moment, then handed to the
// program's own commands or to the shell's facilities (events,
// notifications, the window's focus); its events go out in the order they
// are emitted. UI thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "json/value.h"
#include "webview/module_abi.h"
#include "webview/shell.h"

namespace wl::webview {

class Window;

class Page {
 public:
  // Loads the module (once per process), makes the web view inside
  // `parent` and starts loading the window's page. The error says why the
  // module or the view is missing.
  static Result<std::unique_ptr<Page>> create(Window& window, GtkContainer* parent);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  void set_background(const GdkRGBA& background);

  // Delivers the event to each of the page's listeners for it. "confirm-off"
  // with no listener yet is kept until the page listens for it; "status"
  // for a hidden window is kept, the newest only, until the window shows.
  void emit(std::string_view event, const std::string& payload_json);

  // The window is about to show: the page hears the status it missed.
  void showing();

 private:
  struct Subscription {
    std::string event;
    std::int64_t handler = 0;
  };

  explicit Page(Window& window) : window_(window) {}
  void route(std::string_view command, std::string_view args_json, std::string_view address,
             Reply reply);
  void plugin(std::string_view key, const json::Value& args, Reply& reply);
  // To every listener of the event; false when there is none.
  bool deliver(std::string_view event, const std::string& payload_json);
  void deliver(std::uint64_t id, const Subscription& s, const std::string& payload_json);

  static int page_file(void* self, const char* path, wl_webview_file* out);
  static void call(void* self, const char* command, const char* args_json, const char* page_address,
                   wl_webview_call* call);
  static void load_changed(void* self, int finished);

  Window& window_;
  wl_webview* view_ = nullptr;
  std::map<std::uint64_t, Subscription> subscriptions_;  // by event id, oldest first
  std::uint64_t next_event_id_ = 1;
  bool pending_confirm_off_ = false;
  std::optional<std::string> held_status_;
  std::string test_page_dir_;  // test builds only
};

}  // namespace wl::webview
