import { expect, test } from "vitest";
import { baseStatus } from "../testing/fakeShell";
import type { Status } from "../data/types";
import { pressedSeconds } from "./lengths";

const settings = baseStatus().settings;
const command = { id: 1, name: "make", cwd: "~", pid: 9, startedAt: 0, elapsedSeconds: 3 };

test.each<[string, Status, number | null | undefined]>([
  ["off shows the default length", baseStatus(), 3600],
  [
    "off with no default limit",
    baseStatus({ settings: { ...settings, defaultSeconds: null } }),
    null,
  ],
  [
    "off with a length set elsewhere",
    baseStatus({ settings: { ...settings, defaultSeconds: 5400 } }),
    5400,
  ],
  [
    "a timed session shows its total",
    baseStatus({
      active: true,
      session: true,
      remainingSeconds: 10,
      totalSeconds: 7200,
      endsAt: 1,
    }),
    7200,
  ],
  [
    "an extended session shows the new total",
    baseStatus({
      active: true,
      session: true,
      remainingSeconds: 10,
      totalSeconds: 4500,
      endsAt: 1,
    }),
    4500,
  ],
  ["no limit", baseStatus({ active: true, session: true, forever: true }), null],
  ["commands only: nothing", baseStatus({ active: true, commands: [command] }), undefined],
])("%s", (_name, status, pressed) => {
  expect(pressedSeconds(status)).toBe(pressed);
});
