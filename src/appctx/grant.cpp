/*
 * Builds the program's command grant from a fixed table and judges each call a page makes against
 * it. build_grant turns every plug-in and command pair in kAllowed into a "plugin:<set>|<command>"
 * key allowed for local pages in the popover window. classify_page decides from an address whether
 * the page is local. judge looks at denials first, then allowances, and entry_matches checks an
 * entry's page context and window-label globs.
 */
#include "appctx/grant.h"

#include <initializer_list>
#include <utility>

#include "appctx/popover_window.h"
#include "common/text.h"

namespace wl::appctx {

namespace {

// judge uses this prefix to tell plug-in calls from the program's own commands.
constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginSet {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// The shell's default sets: every core query, event, image, menu, path,
// resource, tray, web-view and window command that creates or changes no
// window or web view, and the notification plug-in's defaults.
const PluginSet kAllowed[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "remove_listener",
      "request_permission", "show"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

// An entry with no window patterns never matches; web-view patterns and scope ids are not
// consulted here.
bool entry_matches(const GrantEntry& e, PageContext context, std::string_view label) {
  if (e.page_context != context) return false;
  for (const auto& pattern : e.window_patterns)
    if (glob_match(pattern, label)) return true;
  return false;
}

}  // namespace

CommandGrant build_grant() {
  CommandGrant grant;
  // One entry shared by every key: local pages only, and the pattern "main" has no '*' or '?', so
  // it matches the label "main" alone.
  const GrantEntry entry{PageContext::Local, {std::string(kPopoverLabel)}, {}, std::nullopt};
  for (const auto& set : kAllowed)
    for (auto command : set.commands)
      grant.allowed[format("{}{}|{}", kPluginPrefix, set.plugin, command)] = {entry};
  return grant;
}

PageContext classify_page(std::string_view address) {
  // The scheme is compared byte for byte. "wakelantern:app" passes this test but fails the "//"
  // test below.
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || address.substr(0, colon) != kPageScheme)
    return PageContext::Remote;
  std::string_view rest = address.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return PageContext::Remote;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The page's own addresses carry neither user information nor a port;
  // an address that does is someone else's.
  return authority == kPageHost ? PageContext::Local : PageContext::Remote;
}

Verdict judge(const CommandGrant& grant, std::string_view key, PageContext context,
              std::string_view label) {
  const bool plugin = key.substr(0, kPluginPrefix.size()) == kPluginPrefix;
  // Local calls to the program's own commands skip both tables. Remote ones still go through them,
  // and because build_grant adds only "plugin:" keys, they end up refused.
  if (!plugin && !grant.check_own_commands && context == PageContext::Local)
    return {Verdict::Kind::Own, {}};
  // Denials are checked first, so a matching denied entry wins over an allowed one.
  if (auto denied = grant.denied.find(key); denied != grant.denied.end())
    for (const auto& e : denied->second)
      if (entry_matches(e, context, label)) return {Verdict::Kind::Refused, not_allowed_text(key)};
  if (auto allowed = grant.allowed.find(key); allowed != grant.allowed.end())
    for (const auto& e : allowed->second)
      if (entry_matches(e, context, label))
        return {plugin ? Verdict::Kind::Plugin : Verdict::Kind::Own, {}};
  // Reached when the key has no allowance or none of its entries fits the context and window.
  return {Verdict::Kind::Refused, not_allowed_text(key)};
}

std::string not_allowed_text(std::string_view key) {
  return format("Command {} not allowed by ACL", key);
}

std::string not_found_text(std::string_view name) {
  return format("Command {} not found", name);
}

// Pattern "m*n" with "main": 'm' matches; '*' sets star=1 and mark=1; 'n' fails against 'a' and
// 'i', and each failure grows the star's run by one; 'n' then matches; p ends at 3, the pattern's
// size, so the result is true.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one back-track point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Backtracking: the last star takes one more character, and matching restarts just after it.
      p = star + 1;
      t = ++mark;
    } else {
      // A mismatch with no star seen yet cannot be recovered.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace wl::appctx
