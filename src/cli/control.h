#pragma once

#include "cli/grammar.h"

namespace wl::cli::control {

// Sends the request of a control subcommand to the running application
// (starting it first when the subcommand may), prints the answer for a person
// or as JSON, and returns the exit code: 0, 1 or 2.
int run(const Command& command, bool json);

}  // namespace wl::cli::control
