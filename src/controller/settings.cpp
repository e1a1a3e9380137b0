/*
 * Converts Settings to and from JSON through one field table that both the writer and the reader
 * use, and maps the sign-up state to and from its word. Signup's enumerators and kSignupNames must
 * stay in the same order, because every conversion casts between an index into the names and the
 * enumerator.
 */
#include "controller/settings.h"

#include <array>
#include <tuple>

#include "json/fields.h"

namespace wl::controller {

namespace {

// Index i names Signup enumerator i: Ask is 0, Skipped 1, Done 2.
constexpr std::array<std::string_view, 3> kSignupNames = {"ask", "skipped", "done"};

// Every key is optional: an absent one keeps the default.
using enum json::Presence;
// Keys are written in this order, which follows the struct's member order. These JSON names are
// the keys of both the settings file and a Status's settings object.
constexpr std::tuple kFields{
    json::field<&Settings::keep_display_awake>("keepDisplayAwake", Defaulted),
    json::field<&Settings::stop_on_battery>("stopOnBattery", Defaulted),
    json::field<&Settings::activate_at_launch>("activateAtLaunch", Defaulted),
    json::field<&Settings::notify_on_end>("notifyOnEnd", Defaulted),
    json::field<&Settings::default_seconds>("defaultSeconds", Defaulted),
    json::field<&Settings::hotkey>("hotkey", Defaulted),
    json::field<&Settings::install_updates>("installUpdates", Defaulted),
    json::field<&Settings::share_usage>("shareUsage", Defaulted),
    json::field<&Settings::signup>("signup", Defaulted),
};

}  // namespace

std::string_view signup_text(Signup s) {
  return kSignupNames[static_cast<std::size_t>(s)];
}

std::span<const std::string_view> signup_words() {
  return kSignupNames;
}

std::optional<Signup> signup_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kSignupNames.size(); ++i) {
    if (kSignupNames[i] == text) return static_cast<Signup>(i);
  }
  return std::nullopt;
}

void write_json(json::Writer& w, Signup s) {
  w.string(signup_text(s));
}

Result<Signup, json::Error> read_json(json::Reader& r, std::type_identity<Signup>) {
  // The index of the matched word in kSignupNames, cast back to the enumerator below.
  auto i = json::decode_variant_name(r, kSignupNames);
  if (!i) return fail(std::move(i).error());
  return static_cast<Signup>(*i);
}

void write_json(json::Writer& w, const Settings& s) {
  json::write_fields(w, s, kFields);
}

std::string settings_to_json(const Settings& s) {
  return json::encode(s);
}

std::string settings_to_json_indented(const Settings& s) {
  return json::encode(s, json::Writer::Layout::Indented);
}

Result<Settings, json::Error> read_json(json::Reader& r, std::type_identity<Settings>) {
  return json::read_fields<Settings>(r, "struct Settings", kFields);
}

Result<Settings> read_settings(std::string_view bytes) {
  return json::decode_text_or_message<Settings>(bytes);
}

}  // namespace wl::controller
