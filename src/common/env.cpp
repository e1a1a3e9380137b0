/*
 * Reads environment variables, treating an empty value as unset.
 */
#include "common/env.h"

#include <cstdlib>

namespace wl {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace wl
