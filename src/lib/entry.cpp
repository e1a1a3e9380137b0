// The desktop module's one exported symbol, called by the program entry.

#include "common/log.h"
#include "lib/run.h"

extern "C" __attribute__((visibility("default"))) int wl_desktop_run() {
  try {
    return wl::lib::run();
  } catch (...) {
    wl::log::error("wakelantern_lib", "unexpected failure in the desktop application");
    return 1;
  }
}
