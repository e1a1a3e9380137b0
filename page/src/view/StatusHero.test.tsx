import { render, screen } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import { userEvent } from "vitest/browser";
import type { Status } from "../data/types";
import { baseStatus } from "../testing/fakeShell";
import { StatusHero } from "./StatusHero";

const timed = (remainingSeconds: number, totalSeconds: number) =>
  baseStatus({ active: true, session: true, remainingSeconds, totalSeconds, endsAt: 2_000_000_000 });
const command = { id: 1, name: "make", cwd: "~", pid: 9, startedAt: 0, elapsedSeconds: 3 };

function renderHero(status: Status, onSwitch = vi.fn()) {
  const view = render(<StatusHero status={status} couldNotStart={false} onSwitch={onSwitch} />);
  return { ...view, onSwitch };
}

describe("the main switch", () => {
  test.each([
    ["off", false, baseStatus()],
    ["a timer", true, timed(60, 60)],
    ["commands only", true, baseStatus({ active: true, commands: [command] })],
  ])("%s: checked is %s and a click asks for the other state only", async (_name, active, status) => {
    const { onSwitch } = renderHero(status);
    const keepAwake = screen.getByRole("switch", { name: "Keep awake" });
    expect(keepAwake).toHaveAttribute("aria-checked", String(active));
    await userEvent.click(keepAwake);
    expect(onSwitch).toHaveBeenCalledExactlyOnceWith(!active);
    // Nothing moves until a new status says so.
    expect(keepAwake).toHaveAttribute("aria-checked", String(active));
  });
});

test("the big value is a polite live region in the accent colour while awake", () => {
  const { rerender } = renderHero(timed(3600, 3600));
  const value = screen.getByText("1:00:00");
  expect(value).toHaveAttribute("aria-live", "polite");
  expect(getComputedStyle(value).color).toBe("rgb(179, 95, 0)");
  rerender(<StatusHero status={baseStatus()} couldNotStart={false} onSwitch={() => {}} />);
  expect(getComputedStyle(screen.getByText("Off")).color).toBe("rgb(110, 110, 115)");
});

describe("the time-left bar", () => {
  test.each<[string, Status, number]>([
    ["full at the start", timed(7200, 7200), 100],
    ["half way", timed(1800, 3600), 50],
    ["a fraction, not rounded", timed(1, 3), 33.333],
    ["empty once the end has passed", timed(0, 900), 0],
    ["extended beyond its total, held at full", timed(5000, 4500), 100],
    ["a zero total counts as one second", timed(0, 0), 0],
  ])("%s", (_name, status, share) => {
    renderHero(status);
    const bar = screen.getByRole("progressbar", { name: "Time left" });
    expect(Number(bar.getAttribute("aria-valuenow"))).toBeCloseTo(share, 2);
    expect(bar).toHaveAttribute("aria-valuemin", "0");
    expect(bar).toHaveAttribute("aria-valuemax", "100");
    const track = bar.firstElementChild as HTMLElement;
    const fill = track.firstElementChild as HTMLElement;
    expect(fill.style.width).toMatch(new RegExp(`^${Math.floor(share)}(\\.\\d+)?%$`));
  });

  test.each<[string, Status]>([
    ["off", baseStatus()],
    ["no time limit", baseStatus({ active: true, session: true, forever: true })],
    ["commands only", baseStatus({ active: true, commands: [command] })],
  ])("is absent: %s", (_name, status) => {
    renderHero(status);
    expect(screen.queryByRole("progressbar")).toBeNull();
  });
});
