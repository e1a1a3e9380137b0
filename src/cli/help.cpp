/*
 * Builds the help screen from one fixed text plus the support address, and, when colour is wanted,
 * wraps each section heading in a colour escape pair. print_help decides colour from standard
 * output and writes the result there in one call.
 */
#include "cli/help.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "cli/color.h"
#include "common/identity.h"

namespace wl::cli {

namespace {

// Descriptions start in column 23.
constexpr std::string_view kHelp =
    "Wakelantern: keep your computer awake.\n"
    "\n"
    "Usage\n"
    "  wakelantern <command> [args...]    run it, awake until it exits\n"
    "  wakelantern <subcommand> [--json]\n"
    "\n"
    "Subcommands\n"
    "  on [DURATION]       turn on (no DURATION = last used)\n"
    "  off                 turn off\n"
    "  toggle              on with last length, or off\n"
    "  extend DURATION     add time to a running timer\n"
    "  status              state, time left, commands\n"
    "  settings            show all settings\n"
    "  set KEY VALUE       change a setting\n"
    "  run -- CMD...       wrap CMD (for names like \"status\")\n"
    "  quit                quit the menu bar app\n"
    "  skill [--install]   print the agent skill, or install it for your agents\n"
    "  help                this help\n"
    "\n"
    "Wrap options (before the command)\n"
    "  -q, --quiet         no wakelantern status lines\n"
    "  --display           also keep the display awake\n"
    "  --                  end of wakelantern options\n"
    "\n"
    "DURATION\n"
    "  30s  15m  2h  1h30m  45 (minutes)  forever\n"
    "\n"
    "Settings\n"
    "  display  on|off    battery  on|off    launch  on|off\n"
    "  notify   on|off    login    on|off    update  on|off\n"
    "  usage    on|off    default  DURATION  hotkey  KEYS\n"
    "\n"
    "Examples\n"
    "  wakelantern bun run dev\n"
    "  wakelantern claude\n"
    "  wakelantern on 1h30m\n"
    "  wakelantern set display off\n"
    "\n"
    "Support: ";

// Matched only at the start of a line; body lines begin with two blanks, so only heading lines
// match, and "Wrap options (before the command)" colours just its first two words.
constexpr std::array<std::string_view, 6> kHeadings = {"Usage",    "Subcommands", "Wrap options",
                                                       "DURATION", "Settings",    "Examples"};

// The notice colour of the status lines.
constexpr std::string_view kHeadingOn = "\x1b[38;2;255;179;64m";
// SGR 39 restores the default foreground only, ending the heading colour without touching other
// attributes.
constexpr std::string_view kHeadingOff = "\x1b[39m";

}  // namespace

std::string help_text(bool color) {
  std::string text(kHelp);
  // kHelp ends with "Support: ", so the address completes that line, and the appended line feed
  // means every line, the last included, ends with one.
  text.append(identity::kSupportEmail).append("\n");
  if (!color) return text;

  std::string out;
  std::size_t start = 0;
  // Because the text ends with a line feed, find always succeeds inside the loop and start lands
  // exactly on size after the last line.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, end - start);
    for (auto heading : kHeadings) {
      if (line.substr(0, heading.size()) == heading) {
        out.append(kHeadingOn).append(heading).append(kHeadingOff);
        line.remove_prefix(heading.size());
        // At most one heading is coloured per line.
        break;
      }
    }
    out.append(line).append("\n");
    start = end + 1;
  }
  return out;
}

void print_help() {
  std::string text = help_text(stdout_has_color());
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace wl::cli
