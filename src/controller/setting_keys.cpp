/*
 * Holds the one table of set keys, turns a key's value text into a change to Settings, and turns a
 * setting back into the text the settings table shows. The table is indexed by SettingKey, so a
 * key's entry is an array access, while a word is found by scanning the table in order.
 * store_setting reads the value by the entry's ValueKind and writes a flag through the entry's
 * member pointer. setting_text reads the same pointer, or the Status's login flag, to show the
 * value.
 */
#include "controller/setting_keys.h"

#include <array>

#include "common/text.h"
#include "common/utf8.h"
#include "controller/controller.h"
#include "duration/duration.h"

namespace wl::controller {

namespace {

using K = SettingKey;
using V = ValueKind;

// Entries stay in SettingKey order, which the check below enforces. Every Flag entry needs its
// member pointer, since both store_setting and setting_text dereference it without a check.
constexpr std::array<SettingKeyInfo, 10> kKeys = {{
    {K::Display, "display", V::Flag, &Settings::keep_display_awake},
    {K::Battery, "battery", V::Flag, &Settings::stop_on_battery},
    {K::Launch, "launch", V::Flag, &Settings::activate_at_launch},
    {K::Notify, "notify", V::Flag, &Settings::notify_on_end},
    {K::Update, "update", V::Flag, &Settings::install_updates},
    {K::Usage, "usage", V::Flag, &Settings::share_usage},
    {K::Login, "login", V::Login},
    {K::Default, "default", V::Length},
    {K::Hotkey, "hotkey", V::Shortcut},
    // The page's sign-up panel sets it; the command line does not offer it.
    {K::Signup, "signup", V::Signup, nullptr, false},
}};

// Entry i must carry key i; for example, kKeys[7] is Default. Reordering only the enum or only the
// table fails the build.
constexpr bool in_key_order() {
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i].key != static_cast<SettingKey>(i)) return false;
  return true;
}
static_assert(in_key_order(), "kKeys is indexed by SettingKey");

std::string on_off(bool flag) {
  return flag ? "on" : "off";
}

}  // namespace

std::span<const SettingKeyInfo> setting_keys() {
  return kKeys;
}

const SettingKeyInfo& setting_key_info(SettingKey key) {
  return kKeys[static_cast<std::size_t>(key)];
}

std::string_view setting_key_word(SettingKey key) {
  return setting_key_info(key).word;
}

std::optional<SettingKey> setting_key(std::string_view word) {
  for (const auto& info : kKeys)
    if (info.word == word) return info.key;
  return std::nullopt;
}

Result<void> store_setting(SettingKey key, std::string_view value, Settings& settings) {
  const SettingKeyInfo& info = setting_key_info(key);
  switch (info.kind) {
    case ValueKind::Flag: {
      auto on = parse_bool(value);
      // Returning before the write keeps the setting's old value when the text does not parse.
      if (!on) return fail(std::move(on).error());
      settings.*info.flag = *on;
      return ok();
    }
    case ValueKind::Login:
      // The switch is the caller's business; the settings do not hold it.
      return ok();
    case ValueKind::Length: {
      // A no-limit word such as forever stores none; 1h30m stores 5400.
      auto length = duration::parse_length(value);
      if (!length) return fail(std::move(length).error());
      settings.default_seconds = *length;
      return ok();
    }
    case ValueKind::Shortcut:
      // Registering the shortcut is the caller's business.
      settings.hotkey = std::string(utf8::trim_white_space(value));
      return ok();
    case ValueKind::Signup: {
      auto signup = signup_from_text(utf8::trim_white_space(value));
      // The match is on the trimmed text and is case-sensitive, while the error quotes the value
      // as given.
      if (!signup) return fail(format("Expected ask, skipped or done, got '{}'.", value));
      settings.signup = *signup;
      return ok();
    }
  }
  return ok();
}

std::string setting_text(SettingKey key, const Status& status) {
  const SettingKeyInfo& info = setting_key_info(key);
  const Settings& settings = status.settings;
  switch (info.kind) {
    case ValueKind::Flag: return on_off(settings.*info.flag);
    // The settings hold no login flag, so the shown value comes from the Status.
    case ValueKind::Login: return on_off(status.start_at_login);
    case ValueKind::Length:
      // For example, 5400 shows as 1h 30m.
      return settings.default_seconds ? duration::format_length_words(*settings.default_seconds)
                                      : "forever";
    case ValueKind::Shortcut: return settings.hotkey;
    case ValueKind::Signup: return std::string(signup_text(settings.signup));
  }
  return {};
}

}  // namespace wl::controller
