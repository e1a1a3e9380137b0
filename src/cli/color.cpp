#include "cli/color.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace wl::cli {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

bool forced() {
  auto force = env("FORCE_COLOR");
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
  static const bool answer = color_allowed(isatty(STDOUT_FILENO) == 1);
  return answer;
}

bool stderr_has_color() {
  static const bool answer = color_allowed(isatty(STDERR_FILENO) == 1);
  return answer;
}

}  // namespace wl::cli
