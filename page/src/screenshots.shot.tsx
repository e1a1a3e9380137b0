// Not a test: `npm run screenshots` draws the popover in its main states in
// Chromium, in the light and the dark scheme, into page/screenshots/.
import { screen } from "@testing-library/react";
import { afterAll, describe, test } from "vitest";
import { commands, page, userEvent } from "vitest/browser";
import type { Status } from "./data/types";
import { baseStatus } from "./testing/fakeShell";
import { renderReadyPage } from "./testing/renderPage";

const endsAt = (secondsFromNow: number) => Math.floor(Date.now() / 1000) + secondsFromNow;
const commandsRunning = [
  { id: 1, name: "bun run dev", cwd: "~/src/site", pid: 4100, startedAt: 0, elapsedSeconds: 754 },
  { id: 2, name: "cargo build --release --workspace --all-features", cwd: "~/src/engine/crates/very/deep/folder", pid: 4101, startedAt: 0, elapsedSeconds: 3723 },
];

type Scene = [name: string, status: Status, act?: () => Promise<void>];

const scenes: Scene[] = [
  ["off", baseStatus()],
  [
    "timed",
    baseStatus({ active: true, session: true, remainingSeconds: 4980, totalSeconds: 7200, endsAt: endsAt(4980), settings: { ...baseStatus().settings, defaultSeconds: 7200 } }),
  ],
  ["no-time-limit", baseStatus({ active: true, session: true, forever: true, settings: { ...baseStatus().settings, defaultSeconds: null } })],
  ["commands-running", baseStatus({ active: true, commands: commandsRunning })],
  [
    "prompt",
    baseStatus({ active: true, commands: commandsRunning }),
    async () => {
      await userEvent.click(screen.getByRole("switch", { name: "Keep awake" }));
      await screen.findByRole("alertdialog");
    },
  ],
  [
    "error",
    baseStatus(),
    async () => {
      await userEvent.click(screen.getByRole("button", { name: "2 hours" }));
      await screen.findByRole("alert");
    },
  ],
];

afterAll(async () => {
  await commands.setColorScheme("light");
});

describe.each(["light", "dark"] as const)("%s", (scheme) => {
  test.each(scenes)("%s", async (name, status, act) => {
    await commands.setColorScheme(scheme);
    document.body.style.background = scheme === "light" ? "#c9ccd1" : "#1b1d22";
    document.body.style.padding = "12px";
    const { shell, main } = await renderReadyPage(status);
    shell.on("command", () => {
      throw "systemd-logind is not available. Wakelantern needs systemd on Linux.";
    });
    await act?.();
    // The time-left bar eases to its width.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await page.screenshot({ element: main, path: `../screenshots/${name}-${scheme}.png` });
  });
});
