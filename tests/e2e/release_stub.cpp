// A release's executable that answers --version as the program does but
// cannot start the application: without arguments it exits 1, or hangs
// with WL_TEST_STUB=hang. It carries this build's identity, as a release of
// this build would, and its start is watched as the program's entry
// watches an update's first start.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/program_files.h"
#include "first_start/record.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("wakelantern 0.4.0");
    return 0;
  }
  std::optional<wl::ProgramFiles> files;
  if (auto found = wl::find_program_files()) files = std::move(*found);
  wl::first_start::watch_pending_start(files);
  const char* how = std::getenv("WL_TEST_STUB");
  if (how && std::strcmp(how, "hang") == 0)
    for (;;) ::pause();
  std::fputs("release stub: cannot start\n", stderr);
  std::fflush(stderr);
  wl::first_start::note_exit(1);
  _exit(1);
}
