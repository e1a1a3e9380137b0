#pragma once

#include <string>
#include <vector>

namespace wl::cli {

// The command line: the arguments after the program name (already filtered,
// never empty); returns the process exit code.
int run(const std::vector<std::string>& args);

}  // namespace wl::cli
