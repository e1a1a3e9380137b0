/*
 * Decides whether stdout and stderr may show colour from environment variables and whether each is
 * a terminal, working each answer out once per process. Forcing variables outrank NO_COLOR and
 * CLICOLOR=0, which outrank the terminal and TERM checks.
 */
#include "cli/color.h"

#include <unistd.h>

#include <string>

#include "common/env.h"

namespace wl::cli {

namespace {

// A variable set to "" counts as unset.
std::string env(const char* name) {
  return env_value(name).value_or("");
}

bool forced() {
  auto force = env("FORCE_COLOR");
  // Only FORCE_COLOR also treats "false" as off; CLICOLOR_FORCE=false still forces colour.
  if (!force.empty() && force != "0" && force != "false") return true;
  auto cli_force = env("CLICOLOR_FORCE");
  return !cli_force.empty() && cli_force != "0";
}

}  // namespace

bool color_allowed(bool isatty) {
  if (forced()) return true;
  if (!env("NO_COLOR").empty()) return false;
  if (env("CLICOLOR") == "0") return false;
  if (!isatty) return false;
  return env("TERM") != "dumb";
}

bool stdout_has_color() {
  // Set on the first call; later changes to the environment are not seen.
  static const bool answer = color_allowed(isatty(STDOUT_FILENO) == 1);
  return answer;
}

bool stderr_has_color() {
  static const bool answer = color_allowed(isatty(STDERR_FILENO) == 1);
  return answer;
}

}  // namespace wl::cli
