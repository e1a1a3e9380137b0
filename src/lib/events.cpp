#include "lib/events.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "ui/thread.h"
#include "webview/shell.h"

namespace wl::lib::events {

namespace {

// Touched on the UI thread only.
std::vector<Listener> g_listeners;
// Nothing is serialised or posted for an audience that is not there.
std::atomic<bool> g_listened{false};
std::uint64_t g_last_status = 0;

void deliver(std::string_view name, const std::string& payload) {
  for (const auto& listener : g_listeners) listener(name, payload);
}

}  // namespace

void listen(Listener listener) {
  g_listened = true;
  ui::post([listener = std::move(listener)] { g_listeners.push_back(listener); });
}

void emit_status(const Snapshot& snapshot) {
  if (!g_listened) return;
  ui::post([payload = controller::status_to_json(snapshot.status), seq = snapshot.seq] {
    if (seq <= g_last_status) return;
    g_last_status = seq;
    deliver(webview::kStatusEvent, payload);
  });
}

void emit_confirm_off() {
  if (!g_listened) return;
  ui::post([] { deliver(webview::kConfirmOffEvent, "null"); });
}

}  // namespace wl::lib::events
