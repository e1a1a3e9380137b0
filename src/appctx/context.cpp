#include "appctx/context.h"

#include <charconv>
#include <utility>

#include "appctx/window_icon.h"
#include "common/identity.h"
#include "common/text.h"

namespace wl::appctx {

namespace {

constexpr std::string_view kDevUrl = "http://localhost:1420/";

json::Value text(std::string_view s) {
  return json::Value(std::string(s));
}

json::Value object(std::vector<json::Member> members) {
  return json::Value(std::move(members));
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(identity::kName);
  w.width = 300;
  w.height = 300;
  w.min_width = 300;
  w.max_width = 300;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = false;
  w.closable = false;
  w.transparent = true;
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.visible_on_all_workspaces = true;
  return w;
}

json::Value updater_settings() {
  return object({
      {"endpoints", json::Value(json::Value::Array{text(WL_UPDATE_ENDPOINT)})},
      {"pubkey", text(WL_UPDATE_PUBKEY)},
      {"windows", object({{"installMode", text("passive")}})},
  });
}

// A decimal number without a leading zero (except "0" itself).
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones
// without leading zeros when `numeric_rule`.
bool identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  for (;;) {
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return false;
    bool digits = true;
    for (char c : id) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') return false;
      if (c < '0' || c > '9') digits = false;
    }
    if (numeric_rule && digits && !number(id)) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const std::string given(text);
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers(v.build, false)) return fail(format("invalid build metadata in {}", given));
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers(v.pre, true)) return fail(format("invalid pre-release in {}", given));
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return fail(format("invalid version {}", given));
    auto n = number(text.substr(0, dot));
    if (!n) return fail(format("invalid version {}", given));
    *fields[i] = *n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

Result<Url> parse_url(std::string_view text) {
  const std::string given(text);
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail(format("invalid address {}", given));
  Url url;
  url.scheme = std::string(text.substr(0, sep));
  text.remove_prefix(sep + 3);
  auto slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    auto port = number(authority.substr(colon + 1));
    if (!port || *port > 65535) return fail(format("invalid port in {}", given));
    url.port = static_cast<std::uint16_t>(*port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return fail(format("no host in {}", given));
  url.host = std::string(authority);
  return url;
}

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : config.app.windows)
    if (w.label == label) return &w;
  return nullptr;
}

Result<AppContext> build_app_context(PageAssets assets) {
  Config config;
  config.app.windows.push_back(main_window());

  auto dev_url = parse_url(kDevUrl);
  if (!dev_url) return fail(dev_url.error());
  config.build = BuildConfig{std::move(*dev_url), "../dist"};
  config.bundle = BundleConfig{{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"},
                               "Proprietary",
                               "../EULA.txt"};
  config.plugins.emplace(std::string(kUpdaterPlugin), updater_settings());
  config.identifier = std::string(identity::kIdentifier);
  config.product_name = std::string(identity::kName);

  auto version = parse_semver(identity::kVersion);
  if (!version) return fail(version.error());
  PackageInfo package{std::string(identity::kName), std::move(*version), "Marrowby",
                      "Keep your computer awake from the menu bar or the terminal", "wakelantern"};

  const unsigned side = icon_bytes::kWindowIconSide;
  Rgba icon{icon_bytes::window, icon_bytes::window_size, side, side};
  if (icon.size != std::size_t{side} * side * 4) return fail("the window icon has the wrong size");

  return AppContext{std::move(config), std::move(package), icon,  std::nullopt,
                    std::move(assets), build_grant(),      false, {}};
}

}  // namespace wl::appctx
