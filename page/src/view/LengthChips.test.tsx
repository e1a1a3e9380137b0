import { render, screen, within } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import { userEvent } from "vitest/browser";
import type { Status } from "../data/types";
import { baseStatus, timedStatus as timed } from "../testing/fakeShell";
import { LengthChips } from "./LengthChips";

const settings = baseStatus().settings;
const command = { id: 1, name: "make", cwd: "~", pid: 9, startedAt: 0, elapsedSeconds: 3 };
const forever = baseStatus({ active: true, session: true, forever: true });
const commandsOnly = baseStatus({ active: true, commands: [command] });

const NAMES = [
  "No time limit",
  "15 minutes",
  "30 minutes",
  "1 hour",
  "2 hours",
  "4 hours",
  "8 hours",
  "Add 15 minutes",
];

function renderChips(status: Status) {
  const onStart = vi.fn();
  const onExtend = vi.fn();
  const view = render(
    <div style={{ width: 270 }}>
      <LengthChips status={status} onStart={onStart} onExtend={onExtend} />
    </div>,
  );
  return { ...view, onStart, onExtend };
}

test("the group holds the seven chips and +15m, four to a row", () => {
  renderChips(baseStatus());
  const group = screen.getByRole("group", { name: "Start for" });
  const controls = within(group).getAllByRole("button");
  expect(controls.map((c) => c.getAttribute("aria-label"))).toEqual(NAMES);
  expect(controls.map((c) => c.textContent)).toEqual([
    "∞",
    "15m",
    "30m",
    "1h",
    "2h",
    "4h",
    "8h",
    "+15m",
  ]);

  const tops = controls.map((c) => c.getBoundingClientRect().top);
  expect(new Set(tops.slice(0, 4)).size).toBe(1);
  expect(new Set(tops.slice(4)).size).toBe(1);
  expect(tops[4]).toBeGreaterThan(tops[0]!);
  const widths = controls.map((c) => Math.round(c.getBoundingClientRect().width));
  expect(new Set(widths).size).toBe(1);
});

test.each<[string, unknown]>([
  ["No time limit", "forever"],
  ["15 minutes", { seconds: 900 }],
  ["30 minutes", { seconds: 1800 }],
  ["1 hour", { seconds: 3600 }],
  ["2 hours", { seconds: 7200 }],
  ["4 hours", { seconds: 14400 }],
  ["8 hours", { seconds: 28800 }],
])("%s starts with %j", async (name, length) => {
  const { onStart } = renderChips(baseStatus());
  await userEvent.click(screen.getByRole("button", { name }));
  expect(onStart).toHaveBeenCalledExactlyOnceWith(length);
});

describe("the pressed chip", () => {
  test.each<[string, Status, string | null]>([
    ["off with the default of an hour", baseStatus(), "1 hour"],
    [
      "off with no default limit",
      baseStatus({ settings: { ...settings, defaultSeconds: null } }),
      "No time limit",
    ],
    [
      "off with 5400 set elsewhere",
      baseStatus({ settings: { ...settings, defaultSeconds: 5400 } }),
      null,
    ],
    ["a session started from 2h", timed(7200, 100), "2 hours"],
    ["15 minutes extended once", timed(1800), "30 minutes"],
    ["an hour extended once", timed(4500), null],
    ["no time limit", forever, "No time limit"],
    ["commands only", commandsOnly, null],
  ])("%s: %s", (_name, status, pressedName) => {
    renderChips(status);
    for (const name of NAMES.slice(0, 7)) {
      const chip = screen.getByRole("button", { name });
      const pressed = name === pressedName;
      expect(chip).toHaveAttribute("aria-pressed", String(pressed));
      expect(chip.hasAttribute("data-pressed")).toBe(pressed);
      expect(chip).toBeEnabled();
    }
  });

  test("pressing it asks again and it does not change its own look", async () => {
    const { onStart } = renderChips(timed(3600, 1200));
    const hour = screen.getByRole("button", { name: "1 hour" });
    await userEvent.click(hour);
    await userEvent.click(screen.getByRole("button", { name: "2 hours" }));
    expect(onStart.mock.calls).toEqual([[{ seconds: 3600 }], [{ seconds: 7200 }]]);
    expect(hour).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "2 hours" })).toHaveAttribute(
      "aria-pressed",
      "false",
    );
  });
});

describe("+15m", () => {
  test.each<[string, boolean, Status]>([
    ["off", false, baseStatus()],
    ["no time limit", false, forever],
    ["commands only", false, commandsOnly],
    ["a timer", true, timed(600)],
    ["a timer whose end has just passed", true, timed(600, 0)],
  ])("%s: enabled %s", async (_name, enabled, status) => {
    const { onExtend } = renderChips(status);
    const extend = screen.getByRole("button", { name: "Add 15 minutes" });
    expect(extend).toHaveAttribute("data-slot", "button");
    if (enabled) {
      await userEvent.click(extend);
      expect(onExtend).toHaveBeenCalledOnce();
    } else {
      expect(extend).toBeDisabled();
      expect(extend).toHaveAttribute("data-disabled");
      extend.click();
      expect(onExtend).not.toHaveBeenCalled();
    }
  });
});

test("chips look like chip buttons without being one; ∞ is larger", () => {
  renderChips(baseStatus());
  const forever = screen.getByRole("button", { name: "No time limit" });
  const hour = screen.getByRole("button", { name: "15 minutes" });
  for (const chip of [forever, hour]) expect(chip).not.toHaveAttribute("data-slot");
  expect(getComputedStyle(forever).fontSize).toBe("17px");
  expect(getComputedStyle(hour).fontSize).toBe("13px");
  for (const chip of [forever, hour]) {
    const style = getComputedStyle(chip);
    expect(style.fontWeight).toBe("600");
    expect(style.height).toBe("32px");
  }
  // The pressed one ("1 hour") shows its accent text and ring.
  const pressed = getComputedStyle(screen.getByRole("button", { name: "1 hour" }));
  expect(pressed.color).toBe("rgb(179, 95, 0)");
  expect(pressed.backgroundColor).toBe("rgb(255, 241, 220)");
  expect(pressed.boxShadow).toContain("rgb(255, 159, 10) 0px 0px 0px 1px inset");
});
