#pragma once

// The application's one global keyboard shortcut, as a passive key grab on
// the X root window. Its text is tokens joined by "+": modifier words and one
// key name, compared without regard to case ("Ctrl+Alt+C", "cmdorctrl+shift+k").

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace wl::hotkey {

enum Modifier : unsigned { kShift = 1u << 0, kCtrl = 1u << 1, kAlt = 1u << 2, kSuper = 1u << 3 };

struct Shortcut {
  unsigned modifiers = 0;    // Modifier bits
  unsigned long keysym = 0;  // the key, as an X keysym
  bool operator==(const Shortcut&) const = default;
};

// Reads a shortcut text whose ends are already trimmed. nullopt when it is
// not one: an empty token, no key, a second key or an unknown key name. A key
// without modifiers is a shortcut here; register_shortcut refuses it.
std::optional<Shortcut> parse(std::string_view text);

// Makes `text` the one registered shortcut. On a text that does not parse,
// or has no modifier, the previous shortcut stays. Otherwise the previous one
// is removed first, so when the display refuses the new one (another client
// holds the combination, or there is no X11 display) none is left.
// UI thread only.
Result<void> register_shortcut(const std::string& text);

// Removes the registered shortcut, if any. UI thread only.
void unregister_all();

// What a press of the shortcut does; called on the UI thread, once per press
// (holding the keys does not repeat it). Safe from any thread.
void set_handler(std::function<void()> handler);

}  // namespace wl::hotkey
