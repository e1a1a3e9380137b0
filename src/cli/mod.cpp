#include "cli/mod.h"

#include <cstdio>

namespace wl::cli {

int run(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "-V" || args[0] == "--version")) {
    std::fputs("wakelantern " WL_VERSION "\n", stdout);
    return 0;
  }
  std::fputs("wakelantern: the command line is not built yet\n", stderr);
  return 2;
}

}  // namespace wl::cli
