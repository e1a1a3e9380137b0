#pragma once

// Settings: the user's preferences. One record, held by the controller,
// copied into every Status and stored as settings.json. Its two JSON forms
// (compact inside a Status, indented in the file) and its one reader live
// here; loading and saving the file are the controller's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/result.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace wl::controller {

// State of the e-mail sign-up prompt; written as "ask", "skipped", "done".
enum class Signup { Ask, Skipped, Done };

std::string_view signup_text(Signup s);
// Every state's word, in Signup order: all that a Status can carry for it.
std::span<const std::string_view> signup_words();
// The exact word (case-sensitive), or nullopt.
std::optional<Signup> signup_from_text(std::string_view text);

struct Settings {
  bool keep_display_awake = true;
  bool stop_on_battery = false;
  bool activate_at_launch = false;
  bool notify_on_end = true;
  // Length of a "default" request, and the last length used; none means no
  // time limit.
  std::optional<std::uint32_t> default_seconds = 3600;
  std::string hotkey = "Ctrl+Alt+C";
  bool install_updates = false;
  bool share_usage = true;
  Signup signup = Signup::Ask;

  bool operator==(const Settings&) const = default;
};

// {"keepDisplayAwake":true,...} with all nine keys, no white space.
std::string settings_to_json(const Settings& s);
// The settings file: "{", one line per key indented by two spaces, "}",
// and no line feed after it.
std::string settings_to_json_indented(const Settings& s);

// The settings file's bytes: one object and nothing but JSON white space
// around it. Absent keys take their defaults; an explicit null
// defaultSeconds is none. The error is the reader's message.
Result<Settings> read_settings(std::string_view bytes);

// For records that embed the settings (the writer's layout decides the form).
void write_json(json::Writer& w, const Settings& s);
Result<Settings, json::Error> read_json(json::Reader& r, std::type_identity<Settings>);

// The sign-up state as its word; another string is "unknown variant", another
// JSON type "invalid type: {found}, expected variant identifier".
void write_json(json::Writer& w, Signup s);
Result<Signup, json::Error> read_json(json::Reader& r, std::type_identity<Signup>);

}  // namespace wl::controller
