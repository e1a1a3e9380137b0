#pragma once

// Which of the window shell's built-in commands the page may call, from
// which window and from which pages. A constant of the program: built once
// with the application context and only read afterwards, from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace wl::appctx {

// Where a page that calls comes from.
enum class PageContext { Local, Remote };

struct GrantEntry {
  PageContext page_context = PageContext::Local;
  std::vector<std::string> window_patterns;   // globs over window labels
  std::vector<std::string> webview_patterns;  // globs over web-view labels
  std::optional<std::uint64_t> scope_id;
};

struct CommandGrant {
  // "plugin:<plug-in>|<command>" -> its allowances; keys match byte for byte.
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
  std::map<std::uint64_t, std::vector<json::Value>> command_scopes;
  std::map<std::string, std::vector<json::Value>> global_scopes;
  // Whether the program's own commands would need an allowance too.
  bool check_own_commands = false;
};

// The grant of this program: the shell's default core set and the
// notification plug-in's default set, for window "main" and local pages.
CommandGrant build_grant();

// The page origin the shell serves the page files from.
inline constexpr std::string_view kPageScheme = "wakelantern";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageOrigin = "wakelantern://app";

// A page is local when its address has the scheme and host of the page
// origin; every other address (none, about:blank, http, another host) is
// remote.
PageContext classify_page(std::string_view address);

// What becomes of one call of the page.
struct Verdict {
  enum class Kind {
    Plugin,  // hand to the plug-in named in the key
    Own,     // hand to the program's own table ("Command {} not found" when it has none)
    Refused,
  };
  Kind kind = Kind::Refused;
  std::string error;  // for Refused: the page's failure value
};

// Judges a call of `key` by a page of `context` in the window `label`.
Verdict judge(const CommandGrant& grant, std::string_view key, PageContext context,
              std::string_view label);

// The texts the page gets for refused and unknown calls.
std::string not_allowed_text(std::string_view key);
std::string not_found_text(std::string_view name);

// A glob over labels: "*" any run of characters, "?" any one; nothing else
// is special.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace wl::appctx
