// A release's executable that answers --version as the program does but
// cannot start the application: without arguments it exits 1, or hangs
// with WL_TEST_STUB=hang. It carries this build's identity, as a release of
// this build would.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("wakelantern 0.4.0");
    return 0;
  }
  const char* how = std::getenv("WL_TEST_STUB");
  if (how && std::strcmp(how, "hang") == 0)
    for (;;) ::pause();
  std::fputs("release stub: cannot start\n", stderr);
  return 1;
}
