#pragma once

// The window shell: the application's web-view windows (only "main", the
// popover), built from the application context at start-up, and what their
// pages may reach. Only the desktop module includes this; WebKit itself is
// loaded from wakelantern-webview.so when a window is first shown.
//
// Threads: everything here is for the UI thread, except where a function
// says otherwise.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "appctx/context.h"
#include "common/result.h"
#include "json/value.h"

struct wl_webview_call;

namespace wl::webview {

class Window;

// The answer to one call of the page, given exactly once: a JSON value or a
// failure text. Answering, moving and dropping are safe from any thread;
// the page hears it on the UI thread. A reply dropped unanswered tells the
// page so, so that no promise of the page waits for ever.
class Reply {
 public:
  using AnswerFn = void (*)(wl_webview_call*, const char*);
  Reply() = default;
  Reply(AnswerFn answer, wl_webview_call* call) : answer_(answer), call_(call) {}
  ~Reply();
  Reply(Reply&& o) noexcept;
  Reply& operator=(Reply&& o) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // `json` is the JSON text of the result value.
  void ok(std::string json);
  void error(std::string_view text);

 private:
  void send(std::string envelope);
  AnswerFn answer_ = nullptr;
  wl_webview_call* call_ = nullptr;
};

// The program's own commands ("get_status", "command", ...), provided by the
// desktop application. Called on the UI thread with no lock of the shell
// held.
class Commands {
 public:
  virtual ~Commands() = default;
  // Runs the command and answers through `reply`, now or later. Returns
  // false, without touching `reply`, when the table has no such command.
  virtual bool handle(std::string_view name, const json::Value& args, Reply& reply) = 0;
};

// The failure text for arguments a command cannot use: what was wrong, for
// the command named.
std::string bad_arguments(std::string_view command, std::string_view detail);

// Creates every window of the context (hidden where it says so) and keeps
// the context for the life of the process. The error is the reason the
// application cannot be built. Needs GTK initialised.
Result<void> build(appctx::AppContext context);

// The context given to build(); null before.
const appctx::AppContext* context();

// The window with this label, or null (before build(), or no such window).
Window* find_window(std::string_view label);

// Hands the pages' own-command calls to `commands` from now on.
void set_commands(std::shared_ptr<Commands> commands);

// Hands one call to the commands of set_commands(); false when there are
// none or they do not have it.
bool handle_own_command(std::string_view name, const json::Value& args, Reply& reply);

// The events the page is told of. The page knows them by the names in
// tests/contract/events.json.
inline constexpr std::string_view kStatusEvent = "status";
inline constexpr std::string_view kConfirmOffEvent = "confirm-off";

// Pushes an event to the page of every window. `payload_json` is the JSON
// text of the payload ("null" for none). An event that no page listens to
// is dropped, except "confirm-off": it waits for a page to listen.
void emit(std::string_view event, const std::string& payload_json);

}  // namespace wl::webview
