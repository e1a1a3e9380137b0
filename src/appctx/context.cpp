/*
 * Builds the program's fixed application context: one popover window, build and bundle settings,
 * the updater plug-in's settings, package information, the embedded window icon and the command
 * grant. The built-in constants are parsed on the way: the development address goes through
 * parse_url, the version through semver::parse, and the icon's byte count is checked against its
 * side. parse_url relies on number, which rejects leading zeros and trailing characters, to read
 * ports.
 */
#include "appctx/context.h"

#include <charconv>
#include <utility>

#include "appctx/popover_window.h"
#include "appctx/window_icon.h"
#include "build_settings.h"
#include "common/identity.h"
#include "common/text.h"

namespace wl::appctx {

namespace {

// Parsed by build_app_context at run time, so a malformed constant makes every context build fail.
constexpr std::string_view kDevUrl = "http://localhost:1420/";

json::Value text(std::string_view s) {
  return json::Value(std::string(s));
}

json::Value object(std::vector<json::Member> members) {
  return json::Value(std::move(members));
}

// Starts from WindowConfig's defaults; equal min and max widths fix the width, leaving only the
// height to change, and the window starts hidden, undecorated and transparent.
WindowConfig main_window() {
  WindowConfig w;
  w.label = std::string(kPopoverLabel);
  w.url = "index.html";
  w.title = std::string(identity::kName);
  w.width = kPopoverWidth;
  // Until the page asks for its own height.
  w.height = 300;
  w.min_width = kPopoverWidth;
  w.max_width = kPopoverWidth;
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
  // "080" is rejected here while "0" passes; an empty port, as in "host:", also fails.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars stops at the first non-digit, so the end check rejects "80x"; values past uint64
  // give result_out_of_range.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  const std::string given(text);
  auto sep = text.find("://");
  // sep == 0 rejects an empty scheme, as in "://host".
  if (sep == std::string_view::npos || sep == 0) return fail(format("invalid address {}", given));
  Url url;
  url.scheme = std::string(text.substr(0, sep));
  text.remove_prefix(sep + 3);
  auto slash = text.find('/');
  // With no slash, substr(0, npos) takes the whole rest as authority and the path becomes "/".
  std::string_view authority = text.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
  // For kDevUrl the rest is "localhost:1420/": slash at 14, authority "localhost:1420", colon at
  // 9, port 1420, host "localhost".
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    auto port = number(authority.substr(colon + 1));
    // Port 65536 parses as a number but fails here, so the cast below never narrows.
    if (!port || *port > 65535) return fail(format("invalid port in {}", given));
    url.port = static_cast<std::uint16_t>(*port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return fail(format("no host in {}", given));
  url.host = std::string(authority);
  return url;
}

// Linear scan returning the first label match; the pointer points into config and lives as long as
// this context.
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

  auto version = semver::parse(identity::kVersion);
  if (!version) return fail(format("invalid version {}", identity::kVersion));
  PackageInfo package{std::string(identity::kName), std::move(*version), "Marrowby",
                      "Keep your computer awake from the menu bar or the terminal", "wakelantern"};

  const unsigned side = icon_bytes::kWindowIconSide;
  Rgba icon{icon_bytes::window, icon_bytes::window_size, side, side};
  // Computed in size_t: a 32-pixel side needs 32 * 32 * 4 = 4096 bytes.
  if (icon.size != std::size_t{side} * side * 4) return fail("the window icon has the wrong size");

  // Fields in declaration order: no tray icon, no isolation, no plug-in scripts. The icon holds
  // only a pointer to the embedded pixels.
  return AppContext{std::move(config), std::move(package), icon,  std::nullopt,
                    std::move(assets), build_grant(),      false, {}};
}

}  // namespace wl::appctx
