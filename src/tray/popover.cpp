/*
 * Runs the popover through the window found by its label, looked up afresh on each call because it
 * may be absent or replaced. hide() stamps the monotonic time in a HideStamp shared with
 * toggle_popover, so the click that hid the popover by taking the focus cannot reopen it at once.
 * show_popover reports openings through the callback stored by set_counter.
 */
#include "tray/popover.h"

#include <algorithm>
#include <chrono>

#include "appctx/popover_window.h"
#include "common/identity.h"
#include "common/text.h"
#include "webview/shell.h"
#include "webview/window.h"

namespace wl::tray {

namespace {

HideStamp g_last_hide;
std::function<void(std::string_view)> g_count;  // UI thread only

// steady_clock, so the stamps are monotonic as HideStamp requires.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

double clamp_popover_height(double height) {
  return std::clamp(height, appctx::kMinPopoverHeight, appctx::kMaxPopoverHeight);
}

void show_popover() {
  webview::Window* w = webview::find_window(appctx::kPopoverLabel);
  if (!w) return;
  // A failed placement is tried once more; the window is shown whether or not either try succeeds.
  if (!w->move_to_top_right()) w->move_to_top_right();
  // The move may have run anything; look again.
  if ((w = webview::find_window(appctx::kPopoverLabel))) {
    w->show();
    w->focus();
  }
  // Counted even when the second lookup finds no window.
  if (g_count) g_count("popover_opened");
}

void hide() {
  g_last_hide.hidden(now_ms());
  if (webview::Window* w = webview::find_window(appctx::kPopoverLabel)) w->hide();
}

void toggle_popover(const std::function<void()>& show) {
  // A hide at 1000 ms and a click at 1200 ms gives 200 < 250, so the click is dropped.
  if (g_last_hide.just_hidden(now_ms())) return;
  webview::Window* w = webview::find_window(appctx::kPopoverLabel);
  if (w && w->visible()) {
    hide();
  } else {
    show();
  }
}

Result<void> resize_popover(double height) {
  webview::Window* w = webview::find_window(appctx::kPopoverLabel);
  if (!w) return fail(format("{} window is unavailable.", identity::kName));
  if (auto sized = w->set_size(appctx::kPopoverWidth, clamp_popover_height(height)); !sized)
    return fail(format("Could not resize {}: {}", identity::kName, sized.error()));
  return ok();
}

void set_counter(std::function<void(std::string_view)> count) {
  g_count = std::move(count);
}

}  // namespace wl::tray
