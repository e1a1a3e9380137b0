// Not a test: `npm run screenshots` draws the popover in its main states in
// Chromium, in the light and the dark scheme, into page/screenshots/.
import { screen } from "@testing-library/react";
import { afterAll, describe, test } from "vitest";
import { commands, page, userEvent } from "vitest/browser";
import type { Status, UpdateStatus } from "./data/types";
import { baseStatus } from "./testing/fakeShell";
import { renderReadyPage } from "./testing/renderPage";

const endsAt = (secondsFromNow: number) => Math.floor(Date.now() / 1000) + secondsFromNow;
const commandsRunning = [
  { id: 1, name: "bun run dev", cwd: "~/src/site", pid: 4100, startedAt: 0, elapsedSeconds: 754 },
  {
    id: 2,
    name: "cargo build --release --workspace --all-features",
    cwd: "~/src/engine/crates/very/deep/folder",
    pid: 4101,
    startedAt: 0,
    elapsedSeconds: 3723,
  },
];

type Scene = [name: string, status: Status, act?: () => Promise<void>];

const settings = baseStatus().settings;
const update: UpdateStatus = {
  version: "0.4.0",
  notes:
    "Fixes:\n  - the tray title keeps its place\n  - start at login survives a rename\nNew:\n  - a length of 8 hours",
  dismissed: false,
  ready: false,
  installing: false,
  progress: null,
  error: null,
};
const withUpdate = (changes: Partial<UpdateStatus>, installUpdates = false) =>
  baseStatus({ update: { ...update, ...changes }, settings: { ...settings, installUpdates } });
const openSettings = async () => {
  await userEvent.click(screen.getByRole("button", { name: /^Settings / }));
  await screen.findByText("Hotkey");
};

const scenes: Scene[] = [
  ["off", baseStatus()],
  [
    "timed",
    baseStatus({
      active: true,
      session: true,
      remainingSeconds: 4980,
      totalSeconds: 7200,
      endsAt: endsAt(4980),
      settings: { ...baseStatus().settings, defaultSeconds: 7200 },
    }),
  ],
  [
    "no-time-limit",
    baseStatus({
      active: true,
      session: true,
      forever: true,
      settings: { ...baseStatus().settings, defaultSeconds: null },
    }),
  ],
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
  ["settings", baseStatus({ startAtLogin: true }), openSettings],
  [
    "hotkey-recording",
    baseStatus(),
    async () => {
      await openSettings();
      await userEvent.click(document.getElementById("hotkey")!);
      await userEvent.keyboard("{Control>}{Alt>}");
    },
  ],
  [
    "hotkey-refused",
    baseStatus(),
    async () => {
      await openSettings();
      await userEvent.click(document.getElementById("hotkey")!);
      await userEvent.keyboard("{c}");
      await screen.findByRole("alert");
      document.getElementById("hotkey")!.blur();
    },
  ],
  ["update-available", withUpdate({})],
  [
    "update-notes",
    withUpdate({}),
    async () => userEvent.click(screen.getByRole("button", { name: "What’s new" })),
  ],
  ["update-ready", withUpdate({ ready: true }, true)],
  ["update-downloading", withUpdate({ installing: true, progress: 42 })],
  ["update-installing", withUpdate({ ready: true, installing: true }, true)],
  [
    "update-error",
    withUpdate({ error: "Could not install the update. Check your connection and try again." }),
  ],
  ["signup", baseStatus({ settings: { ...settings, signup: "ask" } })],
  [
    "signup-errors",
    baseStatus({ settings: { ...settings, signup: "ask" } }),
    async () => {
      await userEvent.fill(screen.getByRole("textbox", { name: "Email" }), "ada@example");
      await userEvent.click(screen.getByRole("button", { name: "Sign up" }));
      await screen.findByText("Tick the box to sign up.");
    },
  ],
  [
    "signup-failed",
    baseStatus({ settings: { ...settings, signup: "ask" } }),
    async () => {
      await userEvent.fill(screen.getByRole("textbox", { name: "Name" }), "Ada Lovelace");
      await userEvent.fill(screen.getByRole("textbox", { name: "Email" }), "ada@example.org");
      await userEvent.click(screen.getByRole("checkbox"));
      await userEvent.click(screen.getByRole("button", { name: "Sign up" }));
      await screen.findByText("Could not sign up. Check your connection and try again.");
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
    shell.on("command", ({ request }) => {
      throw request.cmd === "set" && request.key === "hotkey"
        ? "Shortcut needs at least one modifier (Cmd, Alt, Ctrl, Shift)."
        : "systemd-logind is not available. Wakelantern needs systemd on Linux.";
    });
    shell.on("sign_up", () => {
      throw "Could not sign up. Check your connection and try again.";
    });
    await act?.();
    // The time-left bar eases to its width.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await page.screenshot({ element: main, path: `../screenshots/${name}-${scheme}.png` });
    await userEvent.cleanup();
  });
});
