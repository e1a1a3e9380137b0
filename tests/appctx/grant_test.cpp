// What the permission grant lets the page do, and from where.

#include "appctx/grant.h"

#include <gtest/gtest.h>

#include <string>

namespace wl::appctx {
namespace {

using Kind = Verdict::Kind;
// Short names for the two page contexts, used throughout the tables below.
constexpr auto Local = PageContext::Local;
constexpr auto Remote = PageContext::Remote;

// With no denials or scopes and check_own_commands off, only the allowed map and the page's own
// context decide a call.
TEST(Grant, HoldsExactlyTheTwoDefaultSetsForMainAndLocalPages) {
  CommandGrant g = build_grant();
  EXPECT_EQ(g.allowed.size(), 109u);
  EXPECT_TRUE(g.denied.empty());
  EXPECT_TRUE(g.command_scopes.empty());
  EXPECT_TRUE(g.global_scopes.empty());
  EXPECT_FALSE(g.check_own_commands);
  // Counts keys with the notification prefix; 17 of the 109 belong to that plugin.
  std::size_t notification = 0;
  for (const auto& [key, entries] : g.allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].page_context, Local);
    EXPECT_EQ(entries[0].window_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(entries[0].webview_patterns.empty());
    EXPECT_FALSE(entries[0].scope_id);
    // rfind with a start of 0 is a prefix test, so only keys that begin with the plugin name
    // count.
    if (key.rfind("plugin:notification|", 0) == 0) ++notification;
  }
  EXPECT_EQ(notification, 17u);
}

TEST(Grant, JudgesEachCallByKeyPageAndWindow) {
  CommandGrant g = build_grant();
  // Each row gives the call as the page makes it and the verdict expected. An empty error means
  // the call passes.
  struct Case {
    const char* key;
    PageContext context;
    const char* label;
    Kind kind;
    const char* error;
  };
  // The kind is chosen by the key. A key with the "plugin:" prefix is looked up in the grant, any
  // other key is an own command, and anything from a remote page is refused before either check.
  // The refusal text repeats the key byte for byte, so a trailing blank shows as two spaces.
  const Case cases[] = {
      // What the page itself relies on.
      {"plugin:event|listen", Local, "main", Kind::Plugin, ""},
      {"plugin:event|unlisten", Local, "main", Kind::Plugin, ""},
      {"plugin:event|emit", Local, "main", Kind::Plugin, ""},
      {"plugin:notification|is_permission_granted", Local, "main", Kind::Plugin, ""},
      {"plugin:notification|request_permission", Local, "main", Kind::Plugin, ""},
      {"plugin:notification|notify", Local, "main", Kind::Plugin, ""},
      {"plugin:window|is_focused", Local, "main", Kind::Plugin, ""},
      {"plugin:tray|set_title", Local, "main", Kind::Plugin, ""},
      {"plugin:menu|set_text", Local, "main", Kind::Plugin, ""},
      {"plugin:app|shell_version", Local, "main", Kind::Plugin, ""},
      // Own commands pass unchecked from the local page, whatever their name.
      {"get_status", Local, "main", Kind::Own, ""},
      {"toggle", Local, "main", Kind::Own, ""},
      {"get_status", Local, "other", Kind::Own, ""},
      // Outside the default sets.
      {"plugin:window|set_size", Local, "main", Kind::Refused,
       "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|show", Local, "main", Kind::Refused,
       "Command plugin:window|show not allowed by ACL"},
      {"plugin:webview|create_webview", Local, "main", Kind::Refused,
       "Command plugin:webview|create_webview not allowed by ACL"},
      {"plugin:app|exit", Local, "main", Kind::Refused,
       "Command plugin:app|exit not allowed by ACL"},
      {"plugin:updater|check", Local, "main", Kind::Refused,
       "Command plugin:updater|check not allowed by ACL"},
      {"plugin:autostart|enable", Local, "main", Kind::Refused,
       "Command plugin:autostart|enable not allowed by ACL"},
      {"plugin:global-shortcut|register", Local, "main", Kind::Refused,
       "Command plugin:global-shortcut|register not allowed by ACL"},
      {"plugin:log|log", Local, "main", Kind::Refused, "Command plugin:log|log not allowed by ACL"},
      {"plugin:positioner|move_window", Local, "main", Kind::Refused,
       "Command plugin:positioner|move_window not allowed by ACL"},
      {"plugin:opener|open_url", Local, "main", Kind::Refused,
       "Command plugin:opener|open_url not allowed by ACL"},
      // Byte for byte: letter case and stray blanks make another key.
      {"plugin:Event|listen", Local, "main", Kind::Refused,
       "Command plugin:Event|listen not allowed by ACL"},
      {"plugin:event|listen ", Local, "main", Kind::Refused,
       "Command plugin:event|listen  not allowed by ACL"},
      {"plugin:", Local, "main", Kind::Refused, "Command plugin: not allowed by ACL"},
      // Another window.
      {"plugin:event|listen", Local, "mainx", Kind::Refused,
       "Command plugin:event|listen not allowed by ACL"},
      {"plugin:event|listen", Local, "", Kind::Refused,
       "Command plugin:event|listen not allowed by ACL"},
      // A remote page gets nothing, own commands included.
      {"plugin:event|listen", Remote, "main", Kind::Refused,
       "Command plugin:event|listen not allowed by ACL"},
      {"get_status", Remote, "main", Kind::Refused, "Command get_status not allowed by ACL"},
      {"no_such_thing", Remote, "main", Kind::Refused, "Command no_such_thing not allowed by ACL"},
  };
  // judge is given the key, the page context and the window label. Own commands from a local page
  // pass even for a window other than "main", because check_own_commands is off.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " from " + c.label);
    Verdict v = judge(g, c.key, c.context, c.label);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.error, c.error);
  }
  // A missing command gets its own wording, "not found", unlike the "not allowed by ACL" of a
  // refusal.
  EXPECT_EQ(not_found_text("toggle"), "Command toggle not found");
}

// Local needs the lowercase scheme followed by "//" and the host "app" exactly, with no user part
// or port. A path, query or fragment may follow. A longer host, another scheme or the address
// nested in a path all count as remote, and so does the empty string.
TEST(Grant, OnlyThePageOriginIsLocal) {
  const std::pair<const char*, PageContext> cases[] = {
      {"wakelantern://app/index.html", Local},
      {"wakelantern://app", Local},
      {"wakelantern://app/", Local},
      {"wakelantern://app?x=1", Local},
      {"wakelantern://app#frag", Local},
      {"wakelantern://application/index.html", Remote},
      {"wakelantern://evil.app/index.html", Remote},
      {"wakelantern://user@app/index.html", Remote},
      {"wakelantern://app:80/index.html", Remote},
      {"wakelantern:app/index.html", Remote},
      {"WAKELANTERN://app/index.html", Remote},
      {"http://app/index.html", Remote},
      {"http://127.0.0.1:8000/wakelantern://app/", Remote},
      {"about:blank", Remote},
      {"", Remote},
  };
  for (const auto& [address, context] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(classify_page(address), context);
  }
}

// "*" matches any run of characters, even an empty one, and "?" matches exactly one. Letter case
// counts, and the pattern must cover the whole label. For example, "*a*n" on "main" lets the first
// star take "m", matches "a", lets the second star take "i" and ends on "n".
TEST(Grant, GlobsOverLabels) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},  {"main", "Main", false}, {"main", "main2", false},
      {"ma*", "main", true},   {"*", "", true},         {"m?in", "main", true},
      {"m?in", "min", false},  {"*in", "main", true},   {"*a*n", "main", true},
      {"*a*x", "main", false}, {"", "", true},          {"", "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match);
  }
}

}  // namespace
}  // namespace wl::appctx
