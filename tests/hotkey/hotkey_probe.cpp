// Drives the global hot key under X for tests/hotkey. Reads one command per
// line on standard input and answers each on standard output:
//   register <text>   "ok" or "error: <message>"
//   unregister        "ok"
//   sync              "presses=<n> raw=<m>" once every event the X server
//                     sent before this command has been handled; raw counts
//                     the key presses X delivered, repeats included
// Every call of the hot key's handler prints "pressed <n>". Ends when its
// standard input closes.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "hotkey/hotkey.h"
#include "ui/thread.h"

namespace {

using namespace wl;

int g_presses = 0;      // UI thread only
int g_raw_presses = 0;  // UI thread only

// Global filters see every event before the hot key's own filter takes it.
GdkFilterReturn count_raw(GdkXEvent* native, GdkEvent*, gpointer) {
  if (static_cast<XEvent*>(native)->type == KeyPress) ++g_raw_presses;
  return GDK_FILTER_CONTINUE;
}

gboolean report_counts(gpointer) {
  std::printf("presses=%d raw=%d\n", g_presses, g_raw_presses);
  return G_SOURCE_REMOVE;
}

void handle(const std::string& line) {
  if (line.rfind("register ", 0) == 0) {
    auto r = hotkey::register_shortcut(line.substr(9));
    if (r)
      std::printf("ok\n");
    else
      std::printf("error: %s\n", r.error().c_str());
  } else if (line == "unregister") {
    hotkey::unregister_all();
    std::printf("ok\n");
  } else if (line == "sync") {
    // The round trip puts every event sent before it in our queue; GDK
    // handles queued events at default priority, before a low idle.
    XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
    g_idle_add_full(G_PRIORITY_LOW, report_counts, nullptr, nullptr);
  } else {
    std::printf("unknown command: %s\n", line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  ui::init_ui_thread();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  gdk_window_add_filter(nullptr, count_raw, nullptr);
  hotkey::set_handler([] { std::printf("pressed %d\n", ++g_presses); });
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) ui::post([line] { handle(line); });
    ui::quit(0);
  }).detach();
  return ui::run_loop();
}
