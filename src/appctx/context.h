#pragma once

// The application context: the configuration built into the program (the
// product's identity, the one window "main", the updater's settings, the
// build and packaging values), the package information, the default window
// icon, the page files and the permission grant. Built once at desktop
// start-up and only read afterwards, from any thread. No GTK, no WebKit.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appctx/grant.h"
#include "appctx/page_assets.h"
#include "common/result.h"
#include "json/value.h"
#include "semver/semver.h"

namespace wl::appctx {

// One web-view window. The defaults are the window shell's; the program's
// window differs from them where build_app_context says so.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Window";
  // Logical pixels: the inner size when first shown, and the bounds.
  double width = 800;
  double height = 600;
  std::optional<double> min_width, max_width, min_height, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool create = true;
  bool focus = true;
  bool shadow = true;
  bool skip_taskbar = false;
  bool fullscreen = false;
  bool maximized = false;
  bool content_protected = false;
  // The web view inside.
  std::optional<std::string> user_agent;
  bool incognito = false;
  bool scripts_enabled = true;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: no policy header, pages served unchanged
  std::optional<std::string> dev_csp;
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  bool freeze_prototype = false;
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool tray_icon = false;               // the desktop shell makes its own
  bool app_id_from_identifier = false;  // the identifier is not GTK's application id
};

struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" at least
};
// "scheme://host[:port][/path]"; nothing fancier is needed here.
Result<Url> parse_url(std::string_view text);

struct BuildConfig {
  Url dev_url;
  std::string frontend_dist;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::string license;
  std::string license_file;
};

struct Config {
  std::string identifier;
  std::string product_name;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  // Plug-in name -> its settings, read by the plug-in when it is registered.
  std::map<std::string, json::Value> plugins;
};

struct PackageInfo {
  std::string name;
  semver::Version version;
  std::string authors;
  std::string description;
  std::string short_name;
};

// An image lent by the program: width x height pixels of four bytes each
// (red, green, blue, alpha), rows top down.
struct Rgba {
  const unsigned char* pixels = nullptr;
  std::size_t size = 0;
  unsigned width = 0, height = 0;
};

struct AppContext {
  Config config;
  PackageInfo package;
  Rgba default_window_icon;
  std::optional<Rgba> tray_icon;  // none
  PageAssets assets;
  CommandGrant grant;
  // Neither isolation nor plug-in scripts: the page talks to the shell's
  // bridge directly and carries nothing else.
  bool isolation = false;
  std::vector<std::string> plugin_scripts;

  // The window with this label, or nullptr.
  const WindowConfig* window(std::string_view label) const;
};

// Builds the whole context around the page files. Reads nothing and writes
// nothing; it fails only if a built-in constant does not parse.
Result<AppContext> build_app_context(PageAssets assets);

// The updater's settings as the configuration holds them.
inline constexpr std::string_view kUpdaterPlugin = "updater";

}  // namespace wl::appctx
