#include "controller/settings.h"

#include <array>

#include "json/decode.h"

namespace wl::controller {

namespace {

constexpr std::array<std::string_view, 3> kSignupNames = {"ask", "skipped", "done"};

// Every key is optional: an absent one keeps the default.
constexpr std::array<json::Field, 9> kFields = {{
    {"keepDisplayAwake", false},
    {"stopOnBattery", false},
    {"activateAtLaunch", false},
    {"notifyOnEnd", false},
    {"defaultSeconds", false},
    {"hotkey", false},
    {"installUpdates", false},
    {"shareUsage", false},
    {"signup", false},
}};

template <class T>
Result<void, json::Error> store(Result<T, json::Error> decoded, T& into) {
  if (!decoded) return fail(std::move(decoded).error());
  into = std::move(decoded).value();
  return {};
}

}  // namespace

std::string_view signup_text(Signup s) {
  return kSignupNames[static_cast<std::size_t>(s)];
}

std::optional<Signup> signup_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kSignupNames.size(); ++i) {
    if (kSignupNames[i] == text) return static_cast<Signup>(i);
  }
  return std::nullopt;
}

void write_json(json::Writer& w, const Settings& s) {
  w.begin_object();
  w.key("keepDisplayAwake");
  w.boolean(s.keep_display_awake);
  w.key("stopOnBattery");
  w.boolean(s.stop_on_battery);
  w.key("activateAtLaunch");
  w.boolean(s.activate_at_launch);
  w.key("notifyOnEnd");
  w.boolean(s.notify_on_end);
  w.key("defaultSeconds");
  w.unsigned_or_null(s.default_seconds);
  w.key("hotkey");
  w.string(s.hotkey);
  w.key("installUpdates");
  w.boolean(s.install_updates);
  w.key("shareUsage");
  w.boolean(s.share_usage);
  w.key("signup");
  w.string(signup_text(s.signup));
  w.end_object();
}

std::string settings_to_json(const Settings& s) {
  return json::encode(s);
}

std::string settings_to_json_indented(const Settings& s) {
  return json::encode(s, json::Writer::Layout::Indented);
}

Result<Settings, json::Error> read_json(json::Reader& r, std::type_identity<Settings>) {
  Settings s;
  auto done = json::decode_struct(r, "struct Settings", kFields, [&](std::size_t i) {
    switch (i) {
      case 0: return store(json::decode_bool(r), s.keep_display_awake);
      case 1: return store(json::decode_bool(r), s.stop_on_battery);
      case 2: return store(json::decode_bool(r), s.activate_at_launch);
      case 3: return store(json::decode_bool(r), s.notify_on_end);
      case 4: return store(json::decode_optional(r, json::decode_u32), s.default_seconds);
      case 5: return store(json::decode_string(r), s.hotkey);
      case 6: return store(json::decode_bool(r), s.install_updates);
      case 7: return store(json::decode_bool(r), s.share_usage);
      default: {
        auto v = json::decode_variant_name(r, kSignupNames);
        if (!v) return Result<void, json::Error>(fail(std::move(v).error()));
        s.signup = static_cast<Signup>(*v);
        return Result<void, json::Error>();
      }
    }
  });
  if (!done) return fail(std::move(done).error());
  return s;
}

Result<Settings> read_settings(std::string_view bytes) {
  auto s = json::decode_text<Settings>(bytes);
  if (!s) return fail(s.error().text());
  return std::move(s).value();
}

}  // namespace wl::controller
