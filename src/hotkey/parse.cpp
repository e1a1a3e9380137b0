// Shortcut texts. Key names follow the names keyboards give physical keys
// (what the page's recorder sends: "Backquote", "Arrowup"), plus the short
// forms people type ("Up", "Esc"). Keypad keys need a "Num"/"Numpad" prefix,
// so a bare "Add" names no key.

#include <X11/keysym.h>

#include <cctype>
#include <string>

#include "common/utf8.h"
#include "hotkey/hotkey.h"

namespace wl::hotkey {

namespace {

// The name is upper case, since every lookup compares it with a token that upper() has already
// upper-cased.
struct Name {
  std::string_view name;
  unsigned long keysym;
};

struct Word {
  std::string_view name;
  unsigned modifier;
};

// Several words can give one bit. CMD and COMMAND give kSuper, while the CMDORCTRL forms give
// kCtrl. A repeated word only ORs the same bit again, so "Ctrl+Control+K" is valid.
constexpr Word kModifierWords[] = {
    {"ALT", kAlt},
    {"OPTION", kAlt},
    {"CTRL", kCtrl},
    {"CONTROL", kCtrl},
    {"CMDORCTRL", kCtrl},
    {"CMDORCONTROL", kCtrl},
    {"COMMANDORCTRL", kCtrl},
    {"COMMANDORCONTROL", kCtrl},
    {"SHIFT", kShift},
    {"SUPER", kSuper},
    {"CMD", kSuper},
    {"COMMAND", kSuper},
};

constexpr Name kNamedKeys[] = {
    {"SPACE", XK_space},
    {"ENTER", XK_Return},
    {"RETURN", XK_Return},
    {"TAB", XK_Tab},
    {"ESCAPE", XK_Escape},
    {"ESC", XK_Escape},
    {"BACKSPACE", XK_BackSpace},
    {"DELETE", XK_Delete},
    {"DEL", XK_Delete},
    {"INSERT", XK_Insert},
    {"HOME", XK_Home},
    {"END", XK_End},
    {"PAGEUP", XK_Page_Up},
    {"PAGEDOWN", XK_Page_Down},
    {"ARROWUP", XK_Up},
    {"UP", XK_Up},
    {"ARROWDOWN", XK_Down},
    {"DOWN", XK_Down},
    {"ARROWLEFT", XK_Left},
    {"LEFT", XK_Left},
    {"ARROWRIGHT", XK_Right},
    {"RIGHT", XK_Right},
    {"PRINTSCREEN", XK_Print},
    {"PAUSE", XK_Pause},
    {"BACKQUOTE", XK_grave},
    {"MINUS", XK_minus},
    {"EQUAL", XK_equal},
    {"BRACKETLEFT", XK_bracketleft},
    {"BRACKETRIGHT", XK_bracketright},
    {"BACKSLASH", XK_backslash},
    {"SEMICOLON", XK_semicolon},
    {"QUOTE", XK_apostrophe},
    {"COMMA", XK_comma},
    {"PERIOD", XK_period},
    {"SLASH", XK_slash},
};

// These names are reached only after a NUM or NUMPAD prefix, so ENTER and EQUAL here are the
// keypad keys and not the ones in kNamedKeys.
constexpr Name kKeypadKeys[] = {
    {"ADD", XK_KP_Add},       {"SUBTRACT", XK_KP_Subtract}, {"MULTIPLY", XK_KP_Multiply},
    {"DIVIDE", XK_KP_Divide}, {"DECIMAL", XK_KP_Decimal},   {"ENTER", XK_KP_Enter},
    {"EQUAL", XK_KP_Equal},
};

std::string upper(std::string_view s) {
  std::string out(s);
  // Only ASCII a to z change, and every other byte passes through untouched.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Any table whose entries have name and keysym fields can be scanned. The first match wins.
template <class Table>
std::optional<unsigned long> find(const Table& table, std::string_view name) {
  for (const auto& entry : table)
    if (entry.name == name) return entry.keysym;
  return std::nullopt;
}

// "F1" to "F24", without leading zeros.
std::optional<unsigned long> function_key(std::string_view name) {
  // The length and no-leading-zero checks refuse "F", "F0" and "F01". "F25" gets past them and
  // fails the range check below.
  if (name.size() < 2 || name.size() > 3 || name[0] != 'F' || name[1] == '0') return std::nullopt;
  unsigned n = 0;
  for (char c : name.substr(1)) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n < 1 || n > 24) return std::nullopt;
  // This depends on XK_F1 to XK_F24 being consecutive. For "F12", n is 12, which gives XK_F1 + 11.
  return XK_F1 + (n - 1);
}

std::optional<unsigned long> keypad_key(std::string_view rest) {
  // For "NUM5", rest is "5", which gives XK_KP_0 + 5.
  if (rest.size() == 1 && is_digit(rest[0]))
    return XK_KP_0 + static_cast<unsigned long>(rest[0] - '0');
  return find(kKeypadKeys, rest);
}

// `name` is upper-case.
std::optional<unsigned long> key_of(std::string_view name) {
  // "KeyC" and "Digit1" are the physical names of letters and digits.
  std::string_view plain = name;
  // "KEYC" becomes "C" and "DIGIT1" becomes "1". The exact lengths leave "KEY" and "DIGIT" alone,
  // and those then fail the table lookup.
  if (plain.size() == 4 && plain.substr(0, 3) == "KEY") plain.remove_prefix(3);
  if (plain.size() == 6 && plain.substr(0, 5) == "DIGIT") plain.remove_prefix(5);
  if (plain.size() == 1) {
    const char c = plain[0];
    // Letters map to the lower-case keysyms: "C" gives XK_a + 2.
    if (c >= 'A' && c <= 'Z') return XK_a + static_cast<unsigned long>(c - 'A');
    if (is_digit(c)) return XK_0 + static_cast<unsigned long>(c - '0');
    // A lone punctuation character names no key, so "-" must be written as "Minus".
    return std::nullopt;
  }
  // NUMPAD is tried before NUM so that "NUMPAD5" is not read as NUM plus "PAD5". The strict size
  // check sends a bare "NUM" on to the named keys, where it fails.
  for (std::string_view prefix : {"NUMPAD", "NUM"})
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix)
      return keypad_key(name.substr(prefix.size()));
  if (auto f = function_key(name)) return f;
  return find(kNamedKeys, name);
}

std::optional<unsigned> modifier_of(std::string_view name) {
  for (const auto& word : kModifierWords)
    if (word.name == name) return word.modifier;
  return std::nullopt;
}

}  // namespace

// For "cmdorctrl+shift+k", the modifiers become kCtrl|kShift (3) and the keysym becomes XK_k.
std::optional<Shortcut> parse(std::string_view text) {
  Shortcut shortcut;
  bool have_key = false;
  for (;;) {
    const std::size_t plus = text.find('+');
    // When there is no '+', substr takes the rest of the text. Trimming each token lets "Ctrl + K"
    // parse.
    const std::string token = upper(utf8::trim_white_space(text.substr(0, plus)));
    // A leading, trailing or doubled '+' gives an empty token, so the plus key itself cannot be
    // named.
    if (token.empty()) return std::nullopt;
    if (auto modifier = modifier_of(token)) {
      shortcut.modifiers |= *modifier;
    } else {
      const auto key = key_of(token);
      // A second key is refused even when it is the same key, as in "K+K".
      if (!key || have_key) return std::nullopt;
      shortcut.keysym = *key;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    text.remove_prefix(plus + 1);
  }
  // Modifiers alone, such as "Ctrl+Alt", are not a shortcut.
  if (!have_key) return std::nullopt;
  return shortcut;
}

}  // namespace wl::hotkey
