// Loading, changing and saving settings.json.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/fd.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/io_error.h"
#include "common/text.h"
#include "common/utf8.h"
#include "controller/controller.h"
#include "controller/setting_keys.h"
#include "paths/paths.h"

namespace wl::controller {

namespace {

Settings normalised(Settings s) {
  if (s.default_seconds == 0u) s.default_seconds = std::nullopt;
  if (utf8::trim_white_space(s.hotkey).empty()) s.hotkey = Settings{}.hotkey;
  return s;
}

}  // namespace

Result<bool> parse_bool(std::string_view text) {
  std::string word(utf8::trim_white_space(text));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "on" || word == "yes" || word == "true" || word == "1") return true;
  if (word == "off" || word == "no" || word == "false" || word == "0") return false;
  return fail(format("Expected on or off, got '{}'.", text));
}

Controller Controller::load() {
  Settings settings;
  // A refused folder reads like a missing file: nothing of another user's is
  // taken in, and nothing is made or changed until the next save.
  if (auto dir = paths::existing_support_dir()) {
    if (auto bytes = fs::read_plain_file(fs::join(*dir, paths::kSettingsFile))) {
      if (auto parsed = read_settings(*bytes)) settings = normalised(std::move(*parsed));
    }
  }
  return Controller(std::move(settings));
}

Result<void> Controller::save() const {
  auto file = paths::ensure_support_file(paths::kSettingsFile);
  if (!file) return fail(format("Could not create settings folder: {}", file.error().text));
  auto saved = fs::replace_file(*file, settings_to_json_indented(settings_),
                                fs::Durability::SurvivesPowerLoss);
  if (!saved) return fail(format("Could not save settings: {}", saved.error().text));
  return ok();
}

Result<void> Controller::remember_default_length(std::optional<std::uint32_t> seconds) {
  if (settings_.default_seconds == seconds) return {};
  settings_.default_seconds = seconds;
  return save();
}

Result<void> Controller::set(std::string_view word, std::string_view value) {
  const auto key = setting_key(word);
  if (!key) return fail(format("Unknown setting '{}'.", word));
  const bool display_before = settings_.keep_display_awake;
  if (auto stored = store_setting(*key, value, settings_); !stored) return stored;

  auto saved = save();

  // A value that could not be saved still holds until exit, so a running
  // session follows it either way.
  if (*key == SettingKey::Display && settings_.keep_display_awake != display_before && session_) {
    auto handle = awake::Awake::create(settings_.keep_display_awake, std::string(kSessionReason));
    if (!handle) return saved ? fail(std::move(handle).error()) : saved;
    // The old handle lets go only once the new one holds.
    session_->awake_handle = std::move(*handle);
  }
  return saved;
}

}  // namespace wl::controller
