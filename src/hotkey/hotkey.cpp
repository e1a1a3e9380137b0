#include "hotkey/hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cassert>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "common/utf8.h"
#include "ui/thread.h"

namespace wl::hotkey {

namespace {

constexpr char kLog[] = "wakelantern_lib::hotkey";

// The active grab. X delivers a grabbed key only when the modifier state
// matches exactly, so the same key is grabbed once for every combination of
// the lock modifiers (Caps Lock, Num Lock, Scroll Lock) that may be on.
struct Grab {
  GdkDisplay* display;  // GDK's default display, open for the whole process
  Display* xdisplay;
  Window root;
  KeyCode keycode;
  unsigned modifiers;  // X modifier mask
  std::vector<unsigned> lock_states;
};

// UI thread only.
std::optional<Grab> g_grab;
bool g_filter_installed = false;
// Key auto-repeat: with detectable auto-repeat (which GDK turns on) a held
// key sends more presses and one release; without it, every repeat is a
// release and a press with the same time stamp. Either way only a press that
// follows a real release counts.
bool g_held = false;
Time g_last_release = 0;

std::mutex g_handler_mutex;
std::function<void()> g_handler;  // guarded by g_handler_mutex

struct ModifierMapDeleter {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// The X modifier bit that carries `keysym`, or 0 when no modifier does.
unsigned mask_of(Display* display, const XModifierKeymap* map, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return 0;
  for (int mod = 0; mod < 8; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) return 1u << mod;
  return 0;
}

struct Masks {
  unsigned modifiers;
  std::vector<unsigned> lock_states;
};

// Alt and Super sit on whichever ModN the keymap gives them (usually Mod1 and
// Mod4); the same goes for Num Lock and Scroll Lock.
Masks masks_for(Display* display, unsigned modifiers) {
  const std::unique_ptr<XModifierKeymap, ModifierMapDeleter> map(XGetModifierMapping(display));
  unsigned alt = Mod1Mask, super = Mod4Mask, num_lock = 0, scroll_lock = 0;
  if (map) {
    if (unsigned m = mask_of(display, map.get(), XK_Alt_L)) alt = m;
    if (unsigned m = mask_of(display, map.get(), XK_Super_L)) super = m;
    num_lock = mask_of(display, map.get(), XK_Num_Lock);
    scroll_lock = mask_of(display, map.get(), XK_Scroll_Lock);
  }
  Masks out{0, {}};
  if (modifiers & kShift) out.modifiers |= ShiftMask;
  if (modifiers & kCtrl) out.modifiers |= ControlMask;
  if (modifiers & kAlt) out.modifiers |= alt;
  if (modifiers & kSuper) out.modifiers |= super;

  std::vector<unsigned> locks;
  for (unsigned lock : {static_cast<unsigned>(LockMask), num_lock, scroll_lock}) {
    const bool used =
        (lock & out.modifiers) != 0 || std::find(locks.begin(), locks.end(), lock) != locks.end();
    if (lock && !used) locks.push_back(lock);
  }
  const unsigned subsets = 1u << locks.size();
  for (unsigned s = 0; s < subsets; ++s) {
    unsigned state = 0;
    for (std::size_t i = 0; i < locks.size(); ++i)
      if (s & (1u << i)) state |= locks[i];
    out.lock_states.push_back(state);
  }
  return out;
}

void run_handler() {
  std::function<void()> handler;
  {
    std::lock_guard lock(g_handler_mutex);
    handler = g_handler;
  }
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& e) {
    log::error(kLog, std::string("hot key action failed: ") + e.what());
  } catch (...) {
    log::error(kLog, "hot key action failed");
  }
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const XEvent* event = static_cast<const XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  if (!g_grab || event->xkey.keycode != g_grab->keycode) return GDK_FILTER_CONTINUE;
  if (event->type == KeyRelease) {
    g_held = false;
    g_last_release = event->xkey.time;
    return GDK_FILTER_REMOVE;
  }
  const bool repeat = g_held || (g_last_release != 0 && event->xkey.time == g_last_release);
  g_held = true;
  if (repeat) {
    log::debug(kLog, "repeated key press ignored");
    return GDK_FILTER_REMOVE;
  }
  run_handler();
  return GDK_FILTER_REMOVE;
}

std::string x_error_text(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

Result<void> grab(const Shortcut& shortcut) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display is open");
  if (!GDK_IS_X11_DISPLAY(display))
    return fail("global shortcuts need an X11 display, and this session has none (Wayland)");
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const KeyCode keycode = XKeysymToKeycode(xdisplay, shortcut.keysym);
  if (keycode == 0) return fail("the keyboard has no such key");

  GdkWindow* root_window = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  const Window root = GDK_WINDOW_XID(root_window);
  if (!g_filter_installed) {
    gdk_window_add_filter(root_window, on_root_event, nullptr);
    g_filter_installed = true;
  }

  Masks masks = masks_for(xdisplay, shortcut.modifiers);
  // A combination that another client holds fails with BadAccess, and only
  // when the server answers: trap it here (GDK's own handler would report
  // it as a fatal error) and wait for the answer.
  gdk_x11_display_error_trap_push(display);
  for (unsigned state : masks.lock_states)
    XGrabKey(xdisplay, keycode, masks.modifiers | state, root, False, GrabModeAsync, GrabModeAsync);
  XSync(xdisplay, False);
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    // Some lock states may have been granted before one was refused.
    gdk_x11_display_error_trap_push(display);
    for (unsigned state : masks.lock_states)
      XUngrabKey(xdisplay, keycode, masks.modifiers | state, root);
    XSync(xdisplay, False);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (error == BadAccess) return fail("another application already uses this key combination");
    return fail(x_error_text(xdisplay, error));
  }

  Bool supported = False;
  XkbSetDetectableAutoRepeat(xdisplay, True, &supported);
  g_grab = Grab{display, xdisplay, root, keycode, masks.modifiers, std::move(masks.lock_states)};
  g_held = false;
  g_last_release = 0;
  return ok();
}

}  // namespace

Result<void> register_shortcut(const std::string& text) {
  assert(ui::on_ui_thread());
  const std::string trimmed(utf8::trim_white_space(text));
  const auto shortcut = parse(trimmed);
  if (!shortcut) return fail(format("Unsupported shortcut: {}", trimmed));
  if (shortcut->modifiers == 0)
    return fail("Shortcut needs at least one modifier (Cmd, Alt, Ctrl, Shift).");
  unregister_all();
  if (auto r = grab(*shortcut); !r)
    return fail(format("Could not register shortcut {}: {}", text, r.error()));
  return ok();
}

void unregister_all() {
  assert(ui::on_ui_thread());
  if (!g_grab) return;
  const Grab& g = *g_grab;
  gdk_x11_display_error_trap_push(g.display);
  for (unsigned state : g.lock_states)
    XUngrabKey(g.xdisplay, g.keycode, g.modifiers | state, g.root);
  XSync(g.xdisplay, False);
  gdk_x11_display_error_trap_pop_ignored(g.display);
  g_grab.reset();
  g_held = false;
}

void set_handler(std::function<void()> handler) {
  std::lock_guard lock(g_handler_mutex);
  g_handler = std::move(handler);
}

}  // namespace wl::hotkey
