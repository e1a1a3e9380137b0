#include "lib/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "common/log.h"

namespace wl::lib {

namespace {
gboolean on_quit_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}
}  // namespace

int run() {
  log::set_level(log::Level::Info);
  if (!gtk_init_check(nullptr, nullptr)) {
    log::error("wakelantern_lib", "Failed to setup app: cannot open the display");
    return 1;
  }
  // A logout sends SIGTERM; leave through the same door as a normal exit.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, nullptr);
  gtk_main();
  return 0;
}

}  // namespace wl::lib
