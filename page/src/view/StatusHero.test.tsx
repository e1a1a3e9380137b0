import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { userEvent } from "vitest/browser";
import type { Status } from "../data/types";
import { baseStatus, timedStatus } from "../testing/fakeShell";
import { setVisibility } from "../testing/visibility";
import { StatusHero } from "./StatusHero";

const timed = (remainingSeconds: number, totalSeconds: number) =>
  timedStatus(totalSeconds, remainingSeconds);
const command = { id: 1, name: "make", cwd: "~", pid: 9, startedAt: 0, elapsedSeconds: 3 };

// The track and the fill of the time-left bar, as drawn.
function parts() {
  const track = screen.getByRole("progressbar", { name: "Time left" }).firstElementChild!;
  return {
    track: track.getBoundingClientRect(),
    fill: track.firstElementChild!.getBoundingClientRect(),
  };
}

// The fill's width as drawn: the share of the track in whole device pixels.
const drawnWidth = (share: number, track: number) =>
  Math.round((share / 100) * track * devicePixelRatio) / devicePixelRatio;

function renderHero(status: Status, onSwitch = vi.fn()) {
  const view = render(<StatusHero status={status} couldNotStart={false} onSwitch={onSwitch} />);
  return { ...view, onSwitch };
}

describe("the main switch", () => {
  test.each([
    ["off", false, baseStatus()],
    ["a timer", true, timed(60, 60)],
    ["commands only", true, baseStatus({ active: true, commands: [command] })],
  ])(
    "%s: checked is %s and a click asks for the other state only",
    async (_name, active, status) => {
      const { onSwitch } = renderHero(status);
      const keepAwake = screen.getByRole("switch", { name: "Keep awake" });
      expect(keepAwake).toHaveAttribute("aria-checked", String(active));
      await userEvent.click(keepAwake);
      expect(onSwitch).toHaveBeenCalledExactlyOnceWith(!active);
      // Nothing moves until a new status says so.
      expect(keepAwake).toHaveAttribute("aria-checked", String(active));
    },
  );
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
    // The fill is drawn from the track's start edge to the share, in whole
    // pixels, as the web view draws the edge of a box that wide.
    const { track, fill } = parts();
    expect(fill.left).toBe(track.left);
    expect(fill.height).toBe(track.height);
    expect(fill.width).toBeCloseTo(drawnWidth(share, track.width), 6);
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

describe("the time-left bar's motion", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  // A session as many seconds long as the track is pixels wide (times
  // `scale`), so that each second moves the edge 1/scale pixel; the fill
  // keeps time by the test's clock, faked before it starts.
  function timedBar(scale = 1) {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const { rerender } = renderHero(timed(1, 1));
    const width = parts().track.width;
    const total = width * scale;
    const left = (remaining: number) =>
      rerender(
        <StatusHero status={timed(remaining, total)} couldNotStart={false} onSwitch={() => {}} />,
      );
    left(total);
    const fill = screen.getByRole("progressbar").firstElementChild!.firstElementChild!;
    let writes = 0;
    const observer = new MutationObserver((records) => (writes += records.length));
    observer.observe(fill, { attributeFilter: ["style"] });
    return {
      width,
      left,
      edge: () => parts().fill.right - parts().track.left,
      // The fill's style writes so far.
      writes: () => writes + observer.takeRecords().length,
    };
  }

  test("moves to a new share over 900 ms, linearly, written once per pixel the edge crosses", () => {
    const bar = timedBar();
    expect(bar.edge()).toBe(bar.width);
    bar.left(bar.width - 10);
    expect(bar.edge()).toBe(bar.width);
    vi.advanceTimersByTime(450);
    expect(bar.edge()).toBe(bar.width - 5);
    vi.advanceTimersByTime(450);
    expect(bar.edge()).toBe(bar.width - 10);
    expect(vi.getTimerCount()).toBe(0);
    expect(bar.writes()).toBe(10);
  });

  test("a share that moves the edge less than half a pixel writes nothing and sets no timer", () => {
    const bar = timedBar(10);
    bar.left(bar.width * 10 - 1);
    expect(vi.getTimerCount()).toBe(0);
    expect(bar.edge()).toBe(bar.width);
    expect(bar.writes()).toBe(0);
  });

  test("a new share during a motion moves on from where the edge is", () => {
    const bar = timedBar();
    bar.left(bar.width - 10);
    vi.advanceTimersByTime(450);
    expect(bar.edge()).toBe(bar.width - 5);
    // Extended back to full.
    bar.left(bar.width);
    expect(bar.edge()).toBe(bar.width - 5);
    vi.advanceTimersByTime(360);
    expect(bar.edge()).toBe(bar.width - 3);
    vi.advanceTimersByTime(540);
    expect(bar.edge()).toBe(bar.width);
  });

  test("a share that arrives while the page is hidden is drawn where it is at once", async () => {
    const bar = timedBar();
    bar.left(bar.width - 10);
    vi.advanceTimersByTime(450);
    setVisibility("hidden");
    await Promise.resolve();
    // Hiding ends the motion: nothing runs while nobody looks.
    expect(bar.edge()).toBe(bar.width - 10);
    expect(vi.getTimerCount()).toBe(0);
    bar.left(bar.width - 20);
    expect(bar.edge()).toBe(bar.width - 20);
    expect(vi.getTimerCount()).toBe(0);

    setVisibility("visible");
    await Promise.resolve();
    bar.left(bar.width - 30);
    expect(bar.edge()).toBe(bar.width - 20);
    vi.advanceTimersByTime(900);
    expect(bar.edge()).toBe(bar.width - 30);
  });
});
