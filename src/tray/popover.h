#pragma once

// The popover: the window "main" showing the page, shown at the top right
// of the screen by the menu's "Open Wakelantern", the hot key and the
// confirm-off road, toggled by a left click on the tray icon, hidden by the
// page (Escape) and when it loses the focus.
// Every operation tolerates the window being absent. UI thread only, except
// where said otherwise.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace wl::tray {

// The page's height, kept within the popover's bounds.
double clamp_popover_height(double height);

// Remembers the last hide, so that the click that took the focus away (and
// so hid the popover) does not open it again at once. Milliseconds of a
// monotonic clock: a wall clock set back would swallow every click until it
// caught up. Safe from any thread.
class HideStamp {
 public:
  static constexpr std::uint64_t kQuietMs = 250;

  void hidden(std::uint64_t now_ms) { last_.store(now_ms + 1); }
  // Whether `now_ms` is within kQuietMs after the last hide (a time before
  // it counts as right after it).
  bool just_hidden(std::uint64_t now_ms) const {
    std::uint64_t last = last_.load();
    if (last == 0) return false;
    --last;
    return now_ms < last || now_ms - last < kQuietMs;
  }

 private:
  std::atomic<std::uint64_t> last_{0};  // the hide's time + 1; 0: never hidden
};

// Places the popover at the top right, shows it, gives it the focus and
// counts "popover_opened". Its first show loads the page.
void show_popover();

// Notes the time and hides the popover.
void hide();

// Hides a shown popover, shows a hidden one through `show` (the
// application's road, which starts the page's events at the first show);
// does nothing right after a hide.
void toggle_popover(const std::function<void()>& show);

// Sets the popover to 300 by the clamped height. Errors: "Wakelantern window
// is unavailable." and "Could not resize Wakelantern: {}".
Result<void> resize_popover(double height);

// How show_popover counts "popover_opened" (the application's usage
// counters, which know whether usage sharing is on).
void set_counter(std::function<void(std::string_view)> count);

}  // namespace wl::tray
