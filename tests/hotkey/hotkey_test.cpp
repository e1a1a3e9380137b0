// Shortcut texts, and the refusals that come before any display is touched.

#include "hotkey/hotkey.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "ui/thread.h"

namespace wl::hotkey {
namespace {

// expected is nullopt for text that parse must refuse.
struct Case {
  const char* text;
  std::optional<Shortcut> expected;
};

// Modifier names are matched in any case and with spaces around "+". Cmd and Command mean Super,
// while the CmdOrCtrl forms mean Ctrl. A repeated modifier counts once. Keys take browser-style
// names such as KeyQ, Digit1, ArrowUp and Numpad1. Function keys run from F1 to F24 with no
// leading zero.
TEST(HotkeyParse, Table) {
  const Case cases[] = {
      {"Ctrl+Alt+C", Shortcut{kCtrl | kAlt, XK_c}},
      {"ctrl+alt+c", Shortcut{kCtrl | kAlt, XK_c}},
      {"CTRL + ALT + c", Shortcut{kCtrl | kAlt, XK_c}},
      {"Control+Option+C", Shortcut{kCtrl | kAlt, XK_c}},
      {"cmdorctrl+shift+k", Shortcut{kCtrl | kShift, XK_k}},
      {"CmdOrControl+K", Shortcut{kCtrl, XK_k}},
      {"CommandOrCtrl+K", Shortcut{kCtrl, XK_k}},
      {"CommandOrControl+K", Shortcut{kCtrl, XK_k}},
      {"Shift+Super+K", Shortcut{kShift | kSuper, XK_k}},
      {"Cmd+K", Shortcut{kSuper, XK_k}},
      {"Command+K", Shortcut{kSuper, XK_k}},
      {"Super+Shift+Space", Shortcut{kSuper | kShift, XK_space}},
      {"Ctrl+1", Shortcut{kCtrl, XK_1}},
      {"Ctrl+Digit1", Shortcut{kCtrl, XK_1}},
      {"Ctrl+KeyQ", Shortcut{kCtrl, XK_q}},
      {"Alt+F5", Shortcut{kAlt, XK_F5}},
      {"Alt+F24", Shortcut{kAlt, XK_F24}},
      {"Ctrl+Arrowup", Shortcut{kCtrl, XK_Up}},
      {"Ctrl+Up", Shortcut{kCtrl, XK_Up}},
      {"Ctrl+ArrowLeft", Shortcut{kCtrl, XK_Left}},
      {"Ctrl+Enter", Shortcut{kCtrl, XK_Return}},
      {"Ctrl+Tab", Shortcut{kCtrl, XK_Tab}},
      {"Ctrl+Escape", Shortcut{kCtrl, XK_Escape}},
      {"Ctrl+PageDown", Shortcut{kCtrl, XK_Page_Down}},
      {"Ctrl+Backquote", Shortcut{kCtrl, XK_grave}},
      {"Ctrl+Minus", Shortcut{kCtrl, XK_minus}},
      {"Ctrl+Equal", Shortcut{kCtrl, XK_equal}},
      {"Ctrl+Numpad1", Shortcut{kCtrl, XK_KP_1}},
      {"Ctrl+Num1", Shortcut{kCtrl, XK_KP_1}},
      {"Ctrl+NumAdd", Shortcut{kCtrl, XK_KP_Add}},
      {"Ctrl+NumpadEnter", Shortcut{kCtrl, XK_KP_Enter}},
      {"Ctrl+Ctrl+C", Shortcut{kCtrl, XK_c}},
      // A key alone parses; registering it is refused for want of a modifier.
      {"C", Shortcut{0, XK_c}},
      {"F13", Shortcut{0, XK_F13}},
      // Not shortcuts.
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"+C", std::nullopt},
      {"Ctrl++", std::nullopt},
      {"Ctrl+ +C", std::nullopt},
      {"Ctrl+Alt", std::nullopt},
      {"Ctrl+A+B", std::nullopt},
      {"Ctrl+Add", std::nullopt},
      {"Ctrl+Num", std::nullopt},
      {"Ctrl+NumLock", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F05", std::nullopt},
      {"Ctrl+Hyper", std::nullopt},
      {"Ctrl+é", std::nullopt},
      {"Ctrl+Alt+CC", std::nullopt},
  };
  // SCOPED_TRACE names the text in any failure, so one bad row does not hide the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), c.expected);
  }
}

TEST(HotkeyRegister, RefusalsQuoteTheTrimmedText) {
  // register_shortcut is called with the UI thread set up first, as the probe program does before
  // registering.
  ui::init_ui_thread();
  struct Refusal {
    const char* text;
    const char* error;
  };
  // The quoted text has its surrounding spaces, tabs and newlines trimmed, and empty text is
  // quoted as nothing. A key with no modifier parses, but registering it gets its own message.
  const Refusal cases[] = {
      {"  Ctrl+  ", "Unsupported shortcut: Ctrl+"},
      {"Ctrl+Add", "Unsupported shortcut: Ctrl+Add"},
      {"\tCtrl+Alt\n", "Unsupported shortcut: Ctrl+Alt"},
      {"", "Unsupported shortcut: "},
      {" C ", "Shortcut needs at least one modifier (Cmd, Alt, Ctrl, Shift)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each refusal comes back as an error value whose message is compared exactly.
    auto r = register_shortcut(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace wl::hotkey
