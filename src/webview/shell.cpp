/*
 * Keeps the process-wide shell that build() makes from the application context: its windows and
 * the command table that set_commands() installs. Until build() succeeds, every lookup returns
 * null and emit() does nothing. A Reply carries one page call to its answer: ok() and error() wrap
 * the result in an envelope, and send() posts it to the UI thread once.
 */
#include "webview/shell.h"

#include <utility>
#include <vector>

#include "common/text.h"
#include "json/writer.h"
#include "ui/thread.h"
#include "webview/page.h"
#include "webview/window.h"

namespace wl::webview {

namespace {

// Set once by build() and kept until the process ends; UI thread only.
struct Shell {
  appctx::AppContext context;
  std::vector<std::unique_ptr<Window>> windows;
  std::shared_ptr<Commands> commands;
};

Shell* g_shell = nullptr;

}  // namespace

Reply::~Reply() {
  // Answers a call that is still pending, so the page's promise settles; a moved-from or already
  // answered Reply has a null call_ and stays silent.
  if (call_) error("The call ended without an answer.");
}

Reply::Reply(Reply&& o) noexcept
    : answer_(std::exchange(o.answer_, nullptr)), call_(std::exchange(o.call_, nullptr)) {}

Reply& Reply::operator=(Reply&& o) noexcept {
  if (this != &o) {
    // The call this reply held is answered before it is replaced.
    if (call_) error("The call ended without an answer.");
    answer_ = std::exchange(o.answer_, nullptr);
    call_ = std::exchange(o.call_, nullptr);
  }
  return *this;
}

void Reply::ok(std::string json) {
  // For json "3" the page receives {"ok":3}.
  send("{\"ok\":" + json + "}");
}

void Reply::error(std::string_view text) {
  std::string envelope = "{\"err\":";
  json::append_string(envelope, text);
  envelope += '}';
  send(std::move(envelope));
}

void Reply::send(std::string envelope) {
  if (!call_ || !answer_) return;
  // Taking call_ here turns a second ok() or error() into a no-op; the answer runs later on the UI
  // thread with the captured pointers.
  ui::post([answer = answer_, call = std::exchange(call_, nullptr),
            envelope = std::move(envelope)] { answer(call, envelope.c_str()); });
}

std::string bad_arguments(std::string_view command, std::string_view detail) {
  return format("Command {} got bad arguments: {}", command, detail);
}

Result<void> build(appctx::AppContext context) {
  auto shell = std::make_unique<Shell>();
  shell->context = std::move(context);
  for (const auto& config : shell->context.config.app.windows) {
    if (!config.create) continue;
    auto window = Window::create(config, shell->context.default_window_icon);
    // A failed window stops the build: the partial shell is freed and g_shell keeps its earlier
    // value.
    if (!window) return fail(window.error());
    shell->windows.push_back(std::move(*window));
  }
  // Installs the new shell and frees any earlier one.
  delete std::exchange(g_shell, shell.release());
  return ok();
}

const appctx::AppContext* context() {
  return g_shell ? &g_shell->context : nullptr;
}

Window* find_window(std::string_view label) {
  if (!g_shell) return nullptr;
  for (const auto& w : g_shell->windows)
    if (w->label() == label) return w.get();
  return nullptr;
}

void set_commands(std::shared_ptr<Commands> commands) {
  if (g_shell) g_shell->commands = std::move(commands);
}

bool handle_own_command(std::string_view name, const json::Value& args, Reply& reply) {
  if (!g_shell || !g_shell->commands) return false;
  // The table may replace itself while it runs; hold it on our own.
  std::shared_ptr<Commands> keep = g_shell->commands;
  return keep->handle(name, args, reply);
}

void emit(std::string_view event, const std::string& payload_json) {
  if (!g_shell) return;
  // A window whose page is not yet made misses the event.
  for (const auto& w : g_shell->windows)
    if (Page* page = w->page()) page->emit(event, payload_json);
}

}  // namespace wl::webview
