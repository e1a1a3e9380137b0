import { describe, expect, test } from "vitest";
import { baseStatus } from "../testing/fakeShell";
import type { CommandStatus, Status } from "../data/types";
import {
  commandCount,
  displayHotkey,
  formatClock,
  formatEndTime,
  formatHoursClock,
  statusText,
} from "./format";

describe("clocks", () => {
  test.each([
    [0, "0:00", "0:00:00"],
    [59, "0:59", "0:00:59"],
    [60, "1:00", "0:01:00"],
    [3599, "59:59", "0:59:59"],
    [3600, "1:00:00", "1:00:00"],
    [86400, "24:00:00", "24:00:00"],
    [4294967295, "1193046:28:15", "1193046:28:15"],
  ])("%i s: formatClock %s, formatHoursClock %s", (seconds, clock, hoursClock) => {
    expect(formatClock(seconds)).toBe(clock);
    expect(formatHoursClock(seconds)).toBe(hoursClock);
  });
});

describe("formatEndTime", () => {
  // The browser runs in Asia/Kolkata with a German locale: the text must be
  // local time of day in the fixed US form.
  test.each([
    [0, 30, 0, "12:30 AM"],
    [12, 0, 0, "12:00 PM"],
    [14, 5, 59, "2:05 PM"],
    [23, 59, 59, "11:59 PM"],
    [9, 7, 0, "9:07 AM"],
  ])("%i:%i:%i local -> %s", (hour, minute, second, text) => {
    const t = new Date(2025, 0, 15, hour, minute, second).getTime() / 1000;
    expect(formatEndTime(t)).toBe(text);
  });
});

test.each([
  [0, "0 commands"],
  [1, "1 command"],
  [2, "2 commands"],
])("commandCount(%i) is %s", (n, text) => expect(commandCount(n)).toBe(text));

describe("displayHotkey", () => {
  test.each([
    ["Ctrl+Alt+C", "⌃⌥C"],
    ["CmdOrCtrl+Shift+K", "⌘⇧K"],
    ["Super+Space", "⌘SPACE"],
    ["command+option+x", "⌘⌥X"],
    ["Meta+Opt+Control+F5", "⌘⌥⌃F5"],
    ["CommandOrControl+Shift+Backquote", "⌘⇧BACKQUOTE"],
    // Only whole words turn into symbols.
    ["Ctrlx+Alt+Shifty", "CTRLX⌥SHIFTY"],
  ])("mac: %s -> %s", (text, shown) => expect(displayHotkey(text, "mac")).toBe(shown));

  test.each(["linux", "windows"] as const)("%s shows the text as stored", (platform) => {
    for (const text of ["Ctrl+Alt+C", "super+space", "CmdOrCtrl+Shift+K"]) {
      expect(displayHotkey(text, platform)).toBe(text);
    }
  });
});

function command(id: number, elapsedSeconds: number): CommandStatus {
  return { id, name: `job ${id}`, cwd: "~", pid: 100 + id, startedAt: 0, elapsedSeconds };
}

describe("statusText", () => {
  const endsAt = new Date(2025, 0, 15, 14, 5, 0).getTime() / 1000;
  const off = baseStatus();
  const forever = baseStatus({ active: true, session: true, forever: true });
  const timed = baseStatus({
    active: true,
    session: true,
    remainingSeconds: 3599,
    totalSeconds: 7200,
    endsAt,
  });
  const commandsOnly = (...commands: CommandStatus[]) => baseStatus({ active: true, commands });

  const cases: [string, Status, boolean, string, string][] = [
    ["off", off, false, "Off", "Your computer sleeps normally"],
    ["off after a failed start", off, true, "Off", "Could not turn on"],
    ["no limit", forever, false, "∞", "Awake until you turn it off"],
    [
      "no limit with two commands",
      { ...forever, commands: [command(1, 5), command(2, 9)] },
      false,
      "∞",
      "No time limit, plus 2 commands running",
    ],
    ["timed", timed, false, "0:59:59", "Awake until 2:05 PM"],
    ["timed without an end", { ...timed, endsAt: null }, false, "0:59:59", "Awake"],
    [
      "timed with one command",
      { ...timed, commands: [command(1, 5)] },
      false,
      "0:59:59",
      "Timer, plus 1 command running",
    ],
    [
      "timed, end passed",
      { ...timed, remainingSeconds: 0 },
      false,
      "0:00:00",
      "Awake until 2:05 PM",
    ],
    [
      "timed, an hour left",
      { ...timed, remainingSeconds: 3600 },
      false,
      "1:00:00",
      "Awake until 2:05 PM",
    ],
    // A failure while keeping awake changes nothing in the hero.
    ["timed after a failure", timed, true, "0:59:59", "Awake until 2:05 PM"],
    ["one command", commandsOnly(command(1, 3599)), false, "▶ 59:59", "Awake while 1 command runs"],
    [
      "one command, an hour",
      commandsOnly(command(1, 3600)),
      false,
      "▶ 1:00:00",
      "Awake while 1 command runs",
    ],
    [
      "one command, just started",
      commandsOnly(command(1, 0)),
      false,
      "▶ 0:00",
      "Awake while 1 command runs",
    ],
    [
      "three commands show the first",
      commandsOnly(command(1, 61), command(2, 9000), command(3, 5)),
      false,
      "▶ 1:01",
      "Awake while 3 commands run",
    ],
  ];

  test.each(cases)("%s", (_name, status, couldNotStart, value, subline) => {
    expect(statusText(status, couldNotStart)).toEqual({ value, subline });
  });
});
