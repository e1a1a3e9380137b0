#pragma once

// The keys of "set": the word a person types after `wakelantern set` and the
// control channel carries as a request's key, what it changes, how its value
// is read, and how the settings table shows it. The one table of them; the
// desktop's side effects (registering the hot key, the start-at-login
// switch, clearing the usage counters) are keyed by the same SettingKey.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "controller/settings.h"
#include "controller/status.h"

namespace wl::controller {

// In the order the command line lists them.
enum class SettingKey {
  Display,
  Battery,
  Launch,
  Notify,
  Update,
  Usage,
  Login,
  Default,
  Hotkey,
  Signup
};

// How a key's value text is read.
enum class ValueKind {
  Flag,      // on/off words (parse_bool) into a boolean setting
  Login,     // on/off words for the start-at-login switch; nothing is stored
  Length,    // a duration or a no-limit word (duration::parse_length)
  Shortcut,  // any text, trimmed of white space
  Signup,    // "ask", "skipped" or "done", trimmed
};

struct SettingKeyInfo {
  SettingKey key;
  std::string_view word;
  ValueKind kind;
  bool Settings::*flag = nullptr;  // the setting a Flag changes
  bool on_command_line = true;     // whether `wakelantern set` offers it
};

// Every key, in SettingKey order.
std::span<const SettingKeyInfo> setting_keys();

const SettingKeyInfo& setting_key_info(SettingKey key);
std::string_view setting_key_word(SettingKey key);

// The key of a word, matched exactly (case and white space count).
std::optional<SettingKey> setting_key(std::string_view word);

// Reads `value` as the key's kind and stores it in `settings`; a "login"
// value is not read at all. The error is the parser's message; on an error
// nothing changes.
Result<void> store_setting(SettingKey key, std::string_view value, Settings& settings);

// The key's value as the settings table shows it: "on" or "off", the default
// length in words ("1h 30m") or "forever", the shortcut as stored, the
// sign-up state's word.
std::string setting_text(SettingKey key, const Status& status);

}  // namespace wl::controller
