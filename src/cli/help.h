#pragma once

#include <string>

namespace wl::cli {

// The help screen, with the heading words coloured when `color` is set.
std::string help_text(bool color);

// Writes the help screen to standard output, coloured when it can show colour.
void print_help();

}  // namespace wl::cli
