// The application context as built into the program.

#include "appctx/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "appctx/window_icon.h"
#include "build_settings.h"
#include "json/writer.h"

namespace wl::appctx {
namespace {

// Standard Base64 with "=" padding; none when anything else is in it.
std::optional<std::string> base64_decode(std::string_view in) {
  // A string of length n carries 6n bits, so each group of four characters below becomes 24 bits
  // of value and up to three bytes. For example, "QQ==" gives the digits 16, 16, 0, 0, a value of
  // 0x410000 with two pads, and so the one byte 'A'.
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Every whole group needs four characters, so any other length is refused; empty input gives an
  // empty string.
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    unsigned value = 0;
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = in[i + j];
      unsigned digit = 0;
      // The padding sign counts only in the third or fourth place of the last group. Anywhere else
      // it is not in the alphabet and makes the result empty.
      if (c == '=' && i + 4 == in.size() && j >= 2) {
        ++pad;
      } else {
        auto pos = alphabet.find(c);
        // A digit after a padding sign, as in "AB=C", is refused, so padding can only end the
        // text.
        if (pos == std::string::npos || pad) return std::nullopt;
        digit = static_cast<unsigned>(pos);
      }
      value = value << 6 | digit;
    }
    out += static_cast<char>(value >> 16 & 0xff);
    // One pad means the group holds two bytes, and two pads mean it holds one.
    if (pad < 2) out += static_cast<char>(value >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(value & 0xff);
  }
  return out;
}

AppContext built() {
  auto ctx = build_app_context(PageAssets());
  // The error text is added to the failure message, so a context that fails to build shows its
  // reason.
  EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error());
  return std::move(*ctx);
}

// The width is held at 300 by equal bounds, while the height has none, so it can take any value at
// or above the one-pixel floor that Window::set_size keeps.
TEST(AppContext, DeclaresTheOneHiddenPopoverWindow) {
  AppContext ctx = built();
  ASSERT_EQ(ctx.config.app.windows.size(), 1u);
  const WindowConfig* w = ctx.window("main");
  ASSERT_NE(w, nullptr);
  // Labels are looked up by exact bytes, so a different letter case finds no window.
  EXPECT_EQ(ctx.window("Main"), nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Wakelantern");
  EXPECT_EQ(std::make_pair(w->width, w->height), std::make_pair(300.0, 300.0));
  EXPECT_EQ(w->min_width, 300.0);
  EXPECT_EQ(w->max_width, 300.0);
  EXPECT_FALSE(w->min_height);
  EXPECT_FALSE(w->max_height);
  EXPECT_FALSE(w->resizable || w->maximizable || w->minimizable || w->closable);
  EXPECT_FALSE(w->visible || w->decorations || w->skip_taskbar || w->center);
  EXPECT_TRUE(w->transparent && w->always_on_top && w->visible_on_all_workspaces);
  EXPECT_TRUE(w->create && w->focus && w->shadow && w->scripts_enabled);
  EXPECT_FALSE(w->x || w->y || w->user_agent || w->incognito);

  EXPECT_FALSE(ctx.config.app.security.csp || ctx.config.app.security.dev_csp);
  EXPECT_TRUE(ctx.config.app.security.headers.empty());
  EXPECT_FALSE(ctx.config.app.security.freeze_prototype);
  EXPECT_FALSE(ctx.config.app.tray_icon || ctx.config.app.app_id_from_identifier);
  EXPECT_FALSE(ctx.tray_icon || ctx.isolation);
  EXPECT_TRUE(ctx.plugin_scripts.empty());
  // The same 109 keys that grant_test counts in build_grant.
  EXPECT_EQ(ctx.grant.allowed.size(), 109u);
}

TEST(AppContext, CarriesTheIdentityAndPackage) {
  AppContext ctx = built();
  EXPECT_EQ(ctx.config.identifier, "app.marrowby.wakelantern");
  EXPECT_EQ(ctx.config.product_name, "Wakelantern");
  EXPECT_EQ(ctx.package.name, "Wakelantern");
  EXPECT_EQ(ctx.package.version, semver::parse("0.3.0"));
  EXPECT_EQ(ctx.package.version.build, "");
  EXPECT_EQ(ctx.package.authors, "Marrowby");
  EXPECT_EQ(ctx.package.short_name, "wakelantern");
  EXPECT_EQ(ctx.config.build.dev_url.host, "localhost");
  EXPECT_EQ(ctx.config.build.dev_url.port, 1420);
  EXPECT_EQ(ctx.config.build.dev_url.path, "/");
  EXPECT_EQ(ctx.config.bundle.icons.front(), "icons/32x32.png");
  EXPECT_EQ(ctx.config.bundle.icons.size(), 5u);

  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // 32 × 32 pixels × 4 bytes is 4096, the exact size Window::create requires before it makes an
  // icon from the pixels.
  EXPECT_EQ(ctx.default_window_icon.size, 4096u);
  // Lent, not copied.
  EXPECT_EQ(ctx.default_window_icon.pixels, icon_bytes::window);
}

TEST(AppContext, TheUpdaterGetsOneEndpointAndATwoLineKey) {
  AppContext ctx = built();
  ASSERT_EQ(ctx.config.plugins.size(), 1u);
  const json::Value& updater = ctx.config.plugins.at("updater");
  const json::Value* endpoints = updater.find("endpoints");
  ASSERT_TRUE(endpoints);
  // The macro is pasted into the literal, so the endpoint must be the array's only element,
  // written exactly as built.
  EXPECT_EQ(json::to_text(*endpoints), "[\"" WL_UPDATE_ENDPOINT "\"]");
  const std::string endpoint = WL_UPDATE_ENDPOINT;
  // rfind with a start of 0 matches only at the beginning, so this is a prefix test.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  auto url = parse_url(endpoint);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "/wakelantern/latest.json");
  EXPECT_EQ(endpoint.find_first_of("?#{}"), std::string::npos);

  const json::Value* key = updater.find("pubkey");
  ASSERT_TRUE(key);
  EXPECT_EQ(json::to_text(*key), "\"" WL_UPDATE_PUBKEY "\"");
  const std::string pubkey = WL_UPDATE_PUBKEY;
  // 152 characters are 38 groups of four, which is at most 114 decoded bytes.
  EXPECT_EQ(pubkey.size(), 152u);
  auto decoded = base64_decode(pubkey);
  ASSERT_TRUE(decoded) << pubkey;
  // A comment line naming the key, then the key line; each ends with a line feed.
  const std::string& text = *decoded;
  // Exactly two line feeds: with the last byte being one, the text is two lines and nothing after
  // them.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.substr(text.size() - 1), "\n");
  EXPECT_EQ(text.rfind("untrusted comment: ", 0), 0u);

  const json::Value* windows = updater.find("windows");
  ASSERT_TRUE(windows);
  EXPECT_EQ(json::to_text(*windows), R"({"installMode":"passive"})");
  // The three members are the endpoints, the key and the windows settings, with nothing else.
  EXPECT_EQ(updater.as_object()->size(), 3u);
}

TEST(AppContext, AddressesParseStrictly) {
  // These are a missing scheme, an empty host, a port past 65535 and an empty scheme.
  for (const char* bad : {"localhost:1420/", "http://:1420/", "http://host:99999/", "://x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_url(bad));
  }
}

}  // namespace
}  // namespace wl::appctx
