// Prints what paths::program_file() says for the environment it runs in, so
// that tests can run it from places like a package's mount point.

#include <cstdio>

#include "paths/paths.h"

int main() {
  auto file = wl::paths::program_file();
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().text.c_str());
    return 1;
  }
  std::printf("%s\n", file->c_str());
  return 0;
}
