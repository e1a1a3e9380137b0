import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { userEvent } from "vitest/browser";
import type { Platform } from "../data/types";
import { HotkeyRecorder } from "./HotkeyRecorder";

const STORED = "Super+F9";
const ACCENT_RING = "rgb(255, 159, 10) 0px 0px 0px 2px";
const DANGER_RING = "rgb(196, 0, 26) 0px 0px 0px 2px";

afterEach(async () => {
  // Keys a failed test left held must not leak into the next one.
  await userEvent.cleanup();
});

function renderRecorder({
  platform = "linux",
  invalid = false,
}: {
  platform?: Platform;
  invalid?: boolean;
} = {}) {
  const onChange = vi.fn();
  const outside = vi.fn();
  window.addEventListener("keydown", outside);
  const view = render(
    <>
      <button type="button">Elsewhere</button>
      <HotkeyRecorder value={STORED} platform={platform} invalid={invalid} onChange={onChange} />
    </>,
  );
  const recorder = document.getElementById("hotkey") as HTMLButtonElement;
  return {
    ...view,
    onChange,
    recorder,
    // Key-downs that went on past the document.
    outside: () => {
      window.removeEventListener("keydown", outside);
      return outside.mock.calls.map(([event]) => (event as KeyboardEvent).code);
    },
    recording: () => recorder.hasAttribute("data-recording"),
  };
}

describe("a recording", () => {
  // Each step is keys typed on the real keyboard and what the recorder shows
  // after them; the last column is what is sent.
  test.each<[string, Platform, [string, string][], string[]]>([
    [
      "Ctrl, Alt, C",
      "linux",
      [
        ["{Control>}", "Ctrl+…"],
        ["{Alt>}", "Ctrl+Alt+…"],
        ["{c}", STORED],
      ],
      ["Ctrl+Alt+C"],
    ],
    [
      "Alt, Ctrl, C",
      "linux",
      [
        ["{Alt>}", "Alt+…"],
        ["{Control>}", "Alt+Ctrl+…"],
        ["{c}", STORED],
      ],
      ["Ctrl+Alt+C"],
    ],
    [
      "right Super, Shift, Space",
      "linux",
      [
        ["{MetaRight>}", "Super+…"],
        ["{Shift>}", "Super+Shift+…"],
        ["{Space}", STORED],
      ],
      ["Super+Shift+Space"],
    ],
    [
      "left Super, Shift, Space on mac",
      "mac",
      [
        ["{Meta>}", "Cmd+…"],
        ["{Shift>}", "Cmd+Shift+…"],
        ["{Space}", STORED],
      ],
      ["Cmd+Shift+Space"],
    ],
    [
      "right Ctrl and the up arrow",
      "linux",
      [
        ["{ControlRight>}", "Ctrl+…"],
        ["{ArrowUp}", STORED],
      ],
      ["Ctrl+Arrowup"],
    ],
    ["Alt and F5", "linux", [["{Alt>}{F5}", STORED]], ["Alt+F5"]],
    ["Ctrl and the top-row 1", "linux", [["{Control>}{Digit1}", STORED]], ["Ctrl+1"]],
    ["Ctrl and keypad 1", "linux", [["{Control>}{Numpad1}", STORED]], ["Ctrl+1"]],
    ["Ctrl and keypad Enter", "linux", [["{Control>}{NumpadEnter}", STORED]], ["Ctrl+Enter"]],
    ["Ctrl and keypad plus", "linux", [["{Control>}{NumpadAdd}", STORED]], ["Ctrl+Add"]],
    [
      "Ctrl and the key left of 1",
      "linux",
      [["{Control>}{Backquote}", STORED]],
      ["Ctrl+Backquote"],
    ],
    ["C alone", "linux", [["{c}", STORED]], ["C"]],
    [
      "Ctrl pressed and released, then C",
      "linux",
      [
        ["{Control}", "Ctrl+…"],
        ["{c}", STORED],
      ],
      ["Ctrl+C"],
    ],
    [
      "modifiers only",
      "linux",
      [
        ["{Control>}{Shift>}", "Ctrl+Shift+…"],
        ["{/Shift}{/Control}", "Ctrl+Shift+…"],
      ],
      [],
    ],
    [
      "a held modifier repeating",
      "linux",
      [
        ["{Control>4}", "Ctrl+…"],
        ["{c}", STORED],
      ],
      ["Ctrl+C"],
    ],
    [
      "keys after the one that completed it",
      "linux",
      [["{Control>}{k}{j}{Shift>}{l}", STORED]],
      ["Ctrl+K"],
    ],
  ])("%s", async (_name, platform, steps, sent) => {
    const { recorder, onChange, recording } = renderRecorder({ platform });
    await userEvent.click(recorder);
    expect(recorder).toHaveTextContent("Press keys…");
    expect(recorder).toHaveAccessibleName("Press a shortcut");
    for (const [keys, shown] of steps) {
      await userEvent.keyboard(keys);
      expect(recorder, keys).toHaveTextContent(shown);
    }
    await userEvent.cleanup();
    expect(onChange.mock.calls).toEqual(sent.map((text) => [text]));
    expect(recording()).toBe(sent.length === 0);
    if (sent.length > 0) expect(recorder).toHaveAccessibleName(`Hotkey ${STORED}`);
  });

  test("Tab and Enter are recorded: the focus stays and the recorder is not activated", async () => {
    const { recorder, onChange } = renderRecorder();
    await userEvent.click(recorder);
    await userEvent.keyboard("{Control>}{Tab}{/Control}");
    expect(recorder).toHaveFocus();
    await userEvent.click(recorder);
    await userEvent.keyboard("{Alt>}{Enter}{/Alt}");
    expect(onChange.mock.calls).toEqual([["Ctrl+Tab"], ["Alt+Enter"]]);
    expect(recorder).not.toHaveAttribute("data-recording");
  });

  test("keys are named by their place on the keyboard, not by the character they type", () => {
    const { recorder, onChange } = renderRecorder();
    recorder.click();
    const press = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      recorder.dispatchEvent(event);
      return event;
    };
    // No code at all: ignored, not even held back.
    expect(press({ key: "Unidentified" }).defaultPrevented).toBe(false);
    // An AZERTY keyboard: the key in the place of Q types "a".
    expect(press({ code: "ControlLeft", key: "Control" }).defaultPrevented).toBe(true);
    press({ code: "KeyQ", key: "a" });
    expect(onChange).toHaveBeenCalledExactlyOnceWith("Ctrl+Q");
  });
});

describe("a recording ends without sending", () => {
  test.each([
    ["on Escape", async () => userEvent.keyboard("{Escape}")],
    ["on a click on the recorder", async (recorder: HTMLElement) => userEvent.click(recorder)],
    [
      "when the focus leaves",
      async () => userEvent.click(screen.getByRole("button", { name: "Elsewhere" })),
    ],
  ])("%s", async (_name, end) => {
    const { recorder, onChange, recording } = renderRecorder();
    await userEvent.click(recorder);
    await userEvent.keyboard("{Control>}{Shift>}");
    await end(recorder);
    expect(recording()).toBe(false);
    expect(recorder).toHaveTextContent(STORED);
    await userEvent.keyboard("{c}");
    await userEvent.cleanup();
    expect(onChange).not.toHaveBeenCalled();

    // The next recording starts from nothing.
    await userEvent.click(recorder);
    expect(recorder).toHaveTextContent("Press keys…");
    await userEvent.keyboard("{x}");
    expect(onChange).toHaveBeenCalledExactlyOnceWith("X");
  });

  test("Escape goes no further than the recorder while recording, and is never recorded", async () => {
    const { recorder, outside, onChange } = renderRecorder();
    await userEvent.click(recorder);
    await userEvent.keyboard("{Control>}{Escape}{/Control}");
    expect(recorder).toHaveTextContent(STORED);
    // Idle, the recorder leaves Escape alone.
    await userEvent.keyboard("{Escape}");
    expect(outside()).toEqual(["Escape"]);
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("the key that completed a recording does not start the next one", () => {
  // Held a little longer, a key repeats; released, a Space activates the
  // focused button. Neither may restart a recording, let alone record the
  // repeat as a shortcut of its own.
  test.each([
    ["Space", "{Control>}{Space}{/Control}", "Ctrl+Space"],
    ["Space, repeating", "{Control>}{Space>3}{/Space}{/Control}", "Ctrl+Space"],
    ["Space, released after Ctrl", "{Control>}{Space>3}{/Control}{/Space}", "Ctrl+Space"],
    ["Enter, repeating", "{Shift>}{Enter>3}{/Enter}{/Shift}", "Shift+Enter"],
  ])("%s", async (_name, keys, sent) => {
    const { recorder, onChange, recording } = renderRecorder();
    await userEvent.click(recorder);
    await userEvent.keyboard(keys);
    expect(recording()).toBe(false);
    expect(onChange).toHaveBeenCalledExactlyOnceWith(sent);

    // Space and Enter still activate it once they were released.
    await userEvent.keyboard("{Space}");
    expect(recording()).toBe(true);
    await userEvent.click(recorder);
    await userEvent.keyboard("{Enter}");
    expect(recording()).toBe(true);
  });

  test("the Enter that starts a recording is not recorded however long it is held", async () => {
    const { recorder, onChange, recording } = renderRecorder();
    recorder.focus();
    await userEvent.keyboard("{Enter>4}{/Enter}");
    expect(recording()).toBe(true);
    expect(recorder).toHaveTextContent("Press keys…");
    await userEvent.keyboard("{Control>}{Enter}{/Control}");
    expect(onChange).toHaveBeenCalledExactlyOnceWith("Ctrl+Enter");
  });
});

describe("attributes and looks", () => {
  test("idle, recording and invalid", async () => {
    const { recorder, rerender, onChange } = renderRecorder();
    expect(recorder).toHaveAttribute("type", "button");
    expect(recorder).toHaveAttribute("aria-invalid", "false");
    expect(recorder).not.toHaveAttribute("data-recording");
    expect(recorder).toHaveAccessibleName(`Hotkey ${STORED}`);
    const style = getComputedStyle(recorder);
    expect(recorder.getBoundingClientRect()).toMatchObject({ width: 110, height: 26 });
    expect(style).toMatchObject({
      borderTopWidth: "0px",
      borderRadius: "6px",
      backgroundColor: "rgba(120, 120, 128, 0.18)",
      paddingLeft: "8px",
      fontSize: "13px",
      color: "rgb(29, 29, 31)",
      cursor: "default",
      textAlign: "center",
    });
    expect(style.boxShadow).not.toContain("0px 0px 0px 2px");

    await userEvent.click(recorder);
    expect(recorder).toHaveAttribute("data-recording", "");
    expect(getComputedStyle(recorder).color).toBe("rgb(110, 110, 115)");
    expect(getComputedStyle(recorder).boxShadow).toContain(ACCENT_RING);
    expect(getComputedStyle(recorder).outlineStyle).toBe("none");

    // Invalid: the danger ring while idle, the accent ring while recording.
    rerender(
      <>
        <button type="button">Elsewhere</button>
        <HotkeyRecorder value={STORED} platform="linux" invalid onChange={onChange} />
      </>,
    );
    expect(recorder).toHaveAttribute("aria-invalid", "true");
    expect(getComputedStyle(recorder).boxShadow).toContain(ACCENT_RING);
    await userEvent.click(screen.getByRole("button", { name: "Elsewhere" }));
    expect(getComputedStyle(recorder).boxShadow).toContain(DANGER_RING);

    // Focused from the keyboard, the accent ring shows in its place.
    await userEvent.tab();
    expect(recorder).toHaveFocus();
    expect(getComputedStyle(recorder).boxShadow).toContain(ACCENT_RING);
    expect(getComputedStyle(recorder).boxShadow).not.toContain(DANGER_RING);
  });

  test("a text wider than the recorder stays on one line and is cut with an ellipsis", () => {
    render(
      <HotkeyRecorder
        value="Super+Ctrl+Alt+Shift+Backquote"
        platform="linux"
        invalid={false}
        onChange={() => {}}
      />,
    );
    const recorder = document.getElementById("hotkey")!;
    expect(recorder.getBoundingClientRect()).toMatchObject({ width: 110, height: 26 });
    expect(recorder.scrollWidth).toBeGreaterThan(recorder.clientWidth);
    expect(getComputedStyle(recorder)).toMatchObject({
      whiteSpace: "nowrap",
      textOverflow: "ellipsis",
    });
    expect(recorder).toHaveAccessibleName("Hotkey Super+Ctrl+Alt+Shift+Backquote");
  });

  test("a keyboard focus ring, none from a click", async () => {
    const { recorder } = renderRecorder();
    await userEvent.click(recorder);
    await userEvent.click(recorder);
    expect(recorder).toHaveFocus();
    expect(getComputedStyle(recorder).boxShadow).not.toContain("0px 0px 0px 2px");
    await userEvent.click(screen.getByRole("button", { name: "Elsewhere" }));
    await userEvent.tab();
    expect(recorder).toHaveFocus();
    expect(getComputedStyle(recorder).boxShadow).toContain(ACCENT_RING);
  });
});
