#include "skill_install/skill_install.h"

namespace wl::skill_install {

// Written out byte for byte: LF line ends only and one final line feed, or
// every install would count as a change.
const std::string_view SKILL_TEXT = R"skill(---
name: wakelantern
description: Keep the computer awake while long-running work happens. Use when starting a dev server, build, test suite, training run, download or agent session that must not be interrupted by sleep, or when checking or changing whether the computer is being kept awake.
---

# Wakelantern

`wakelantern` keeps the computer awake. It works on macOS, Windows and Linux,
with or without the Wakelantern menu bar app running.

## Wrap a long-running command

Put `wakelantern` in front of the command. It runs the command in place (same terminal,
input, output, colors, Ctrl+C) and keeps the computer awake until the command exits.

```sh
wakelantern bun run dev
wakelantern cargo build --release
wakelantern ./train.sh --epochs 40
wakelantern sh -c 'bun run build && bun run test'   # pipes and && need a shell
```

- The exit code is the command's own: 127 when the program is not found, 126 when it cannot
  run, 128 plus the signal number when a signal ended it (130 for Ctrl+C).
- wakelantern writes two status lines to stderr (`wakelantern › ...`); stdout is the
  command's output alone. Add `-q` / `--quiet` before the command to hide them.
- The display may sleep. Add `--display` before the command to keep it on.
- Options for wakelantern go before the command; everything after the program name goes to
  the program. When the program's name is a wakelantern subcommand, use
  `wakelantern run -- <command>` or `wakelantern -- <command>`.
- Prefer wrapping over `wakelantern on`: the keep-awake ends by itself when the work ends.

## Control the manual session

These talk to the menu bar app (starting it when needed, except `status`, `off` and `quit`).

```sh
wakelantern status --json     # {"ok":true,"status":{"active":true,"remainingSeconds":2530,"commands":[...]}}
wakelantern on 1h30m          # DURATION: 30s 15m 2h 1h30m 45 (minutes) forever
wakelantern extend 30m
wakelantern off               # ends the session and releases wrapped commands; they keep running
wakelantern settings
wakelantern set display off   # keys: display battery launch notify login update usage (on|off), default DURATION, hotkey KEYS
```

- `--json` works on every subcommand. Without the app, `status --json` prints
  `{"ok":true,"running":false}`.
- Exit codes: 0 ok, 1 failed, 2 bad usage.
- `set update on` turns on "Install updates automatically" (off by default). When a newer
  version exists, `status` says so (`status.update` in `--json`); installing it is the
  person's choice, so do not turn automatic updates on unless they asked.
- Do not run `wakelantern off` or `wakelantern quit` unless the person asked: they release
  keep-awake that other commands of theirs may rely on.
)skill";

}  // namespace wl::skill_install
