#pragma once

// Whether a standard stream can show colour, worked out once per stream and
// process:
//   1. FORCE_COLOR or CLICOLOR_FORCE set to anything but "" or "0" (or, for
//      FORCE_COLOR, "false"): colour, even into a pipe or a file.
//   2. NO_COLOR set to anything but "": no colour.
//   3. CLICOLOR set to "0": no colour.
//   4. The stream is not a terminal: no colour.
//   5. TERM is "dumb": no colour.
//   6. Otherwise colour.

namespace wl::cli {

bool stdout_has_color();
bool stderr_has_color();

// The rule above for one stream; `isatty` answers step 4. For tests.
bool color_allowed(bool isatty);

}  // namespace wl::cli
