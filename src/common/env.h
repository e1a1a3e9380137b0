#pragma once

// The environment as this program reads it.

#include <optional>
#include <string>

namespace wl {

// The value of the variable `name` when it is set and not empty: a variable
// set to "" counts as unset. Read afresh at every call; safe from any thread
// as long as nobody changes the environment meanwhile.
std::optional<std::string> env_value(const char* name);

}  // namespace wl
