import { render, screen } from "@testing-library/react";
import { createRef, useState } from "react";
import { describe, expect, test, vi } from "vitest";
import { userEvent } from "vitest/browser";
import { Button } from "./Button";
import { cn } from "./cn";
import { Collapsible, CollapsiblePanel, CollapsibleTrigger } from "./Collapsible";
import { ProgressBar } from "./Progress";
import { Switch } from "./Switch";
import { TextInput } from "./TextInput";
import { Toggle } from "./Toggle";

const FILL = "rgba(120, 120, 128, 0.12)";
const LABEL = "rgb(29, 29, 31)";
const SECONDARY = "rgb(110, 110, 115)";
const ACCENT = "rgb(255, 159, 10)";
const TRANSPARENT = "rgba(0, 0, 0, 0)";

describe("Button", () => {
  // Also the look of a button without a variant.
  const CHIP = {
    height: "32px",
    borderRadius: "8px",
    backgroundColor: FILL,
    fontSize: "13px",
    fontWeight: "600",
    color: LABEL,
    paddingLeft: "0px",
  };

  test.each([
    [undefined, CHIP],
    ["chip", CHIP],
    [
      "ghost",
      {
        height: "28px",
        borderRadius: "6px",
        backgroundColor: TRANSPARENT,
        fontSize: "12px",
        fontWeight: "600",
        color: LABEL,
        paddingLeft: "12px",
      },
    ],
    [
      "primary",
      {
        height: "28px",
        borderRadius: "6px",
        backgroundColor: ACCENT,
        fontSize: "12px",
        fontWeight: "600",
        color: "rgb(58, 31, 0)",
        paddingLeft: "12px",
      },
    ],
    [
      "link",
      {
        alignSelf: "flex-start",
        backgroundColor: TRANSPARENT,
        fontSize: "12px",
        fontWeight: "400",
        color: SECONDARY,
        paddingLeft: "0px",
      },
    ],
  ] as const)("variant %s", (variant, look) => {
    render(
      <div style={{ display: "flex" }}>
        <Button variant={variant}>Go</Button>
      </div>,
    );
    const button = screen.getByRole("button", { name: "Go" });
    expect(button).toHaveAttribute("data-slot", "button");
    expect(button).toHaveAttribute("type", "button");
    const style = getComputedStyle(button);
    expect(style.cursor).toBe("default");
    expect(style.borderTopWidth).toBe("0px");
    for (const [property, value] of Object.entries(look)) {
      expect(style[property as keyof CSSStyleDeclaration], property).toBe(value);
    }
  });

  test("a disabled button is drawn faint, takes no focus and calls nothing", async () => {
    const onClick = vi.fn();
    render(
      <>
        <Button>Before</Button>
        <Button disabled onClick={onClick}>
          Off
        </Button>
        <Button>After</Button>
      </>,
    );
    const off = screen.getByRole("button", { name: "Off" });
    expect(off).toBeDisabled();
    expect(off).toHaveAttribute("data-disabled");
    expect(getComputedStyle(off).opacity).toBe("0.4");
    screen.getByRole("button", { name: "Before" }).focus();
    await userEvent.tab();
    expect(screen.getByRole("button", { name: "After" })).toHaveFocus();
    off.click();
    expect(onClick).not.toHaveBeenCalled();
  });

  test("inside a form it submits only when asked to", async () => {
    const onSubmit = vi.fn((event: React.FormEvent) => event.preventDefault());
    render(
      <form onSubmit={onSubmit}>
        <Button>Plain</Button>
        <Button type="submit">Send</Button>
      </form>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Plain" }));
    expect(onSubmit).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(onSubmit).toHaveBeenCalledOnce();
  });

  test.each([
    ["Enter", "{Enter}"],
    ["Space", "[Space]"],
  ])("%s activates it like a native button", async (_key, keys) => {
    const onClick = vi.fn();
    render(<Button onClick={onClick}>Go</Button>);
    screen.getByRole("button", { name: "Go" }).focus();
    await userEvent.keyboard(keys);
    expect(onClick).toHaveBeenCalledOnce();
  });
});

test.each([
  [
    "a caller's size replaces the chip's and keeps its weight and colour",
    ["text-[13px] font-semibold text-label", "text-[17px]"],
    ["text-[17px]", "font-semibold", "text-label"],
    ["text-[13px]"],
  ],
  [
    "a caller's colour replaces the variant's",
    ["text-xs text-label", "text-secondary"],
    ["text-xs", "text-secondary"],
    ["text-label"],
  ],
  [
    "a self-alignment replaces the link's",
    ["self-start text-xs", "self-center"],
    ["self-center", "text-xs"],
    ["self-start"],
  ],
  [
    "a ring and a focus ring stay side by side",
    ["ring-2 ring-danger", "focus-visible:ring-2 focus-visible:ring-accent"],
    ["ring-2", "ring-danger", "focus-visible:ring-2", "focus-visible:ring-accent"],
    [],
  ],
  ["absent parts add nothing", ["h-8", undefined, false, null], ["h-8"], []],
])("cn: %s", (_name, parts, kept, dropped) => {
  const merged = cn(...parts).split(" ");
  for (const c of kept) expect(merged).toContain(c);
  for (const c of dropped) expect(merged).not.toContain(c);
});

describe("Switch", () => {
  function Labelled(props: {
    checked: boolean;
    onCheckedChange: (c: boolean) => void;
    disabled?: boolean;
  }) {
    return (
      <>
        <button type="button">Before</button>
        <label htmlFor="battery">Stop on battery</label>
        <Switch id="battery" aria-describedby="battery-hint" {...props} />
        <span id="battery-hint">Ends the session on battery.</span>
        <button type="button">After</button>
      </>
    );
  }

  test.each([
    ["row (no size)", undefined, 32, 19, 15, "13px"],
    ["hero", "hero", 46, 28, 24, "18px"],
  ] as const)(
    "%s: track, thumb and the move when checked",
    (_name, size, width, height, thumb, shift) => {
      render(
        <>
          <Switch size={size} aria-label="Off one" checked={false} onCheckedChange={() => {}} />
          <Switch size={size} aria-label="On one" checked onCheckedChange={() => {}} />
        </>,
      );
      const off = screen.getByRole("switch", { name: "Off one" });
      const on = screen.getByRole("switch", { name: "On one" });
      expect(off).toHaveAttribute("data-slot", "switch");
      expect(off.getBoundingClientRect()).toMatchObject({ width, height });
      expect(getComputedStyle(off).backgroundColor).toBe("rgba(120, 120, 128, 0.32)");
      expect(getComputedStyle(on).backgroundColor).toBe(ACCENT);
      for (const track of [off, on]) {
        const knob = track.firstElementChild as HTMLElement;
        expect(knob.getBoundingClientRect().width).toBe(thumb);
        expect(getComputedStyle(knob).backgroundColor).toBe("rgb(255, 255, 255)");
        expect(knob.hasAttribute("data-checked")).toBe(track === on);
        expect(knob.hasAttribute("data-unchecked")).toBe(track === off);
      }
      expect(getComputedStyle(on.firstElementChild!).translate).toMatch(new RegExp(`^${shift}`));
      expect(getComputedStyle(off.firstElementChild!).translate).toMatch(/^(none|0px)/);
    },
  );

  test("the hero size on the windows platform", () => {
    document.documentElement.setAttribute("data-platform", "windows");
    render(
      <>
        <Switch size="hero" aria-label="Off one" checked={false} onCheckedChange={() => {}} />
        <Switch size="hero" aria-label="On one" checked onCheckedChange={() => {}} />
      </>,
    );
    const off = screen.getByRole("switch", { name: "Off one" });
    const on = screen.getByRole("switch", { name: "On one" });
    expect(off.getBoundingClientRect()).toMatchObject({ width: 44, height: 22 });
    expect(getComputedStyle(off)).toMatchObject({
      borderTopStyle: "solid",
      borderTopColor: SECONDARY,
      backgroundColor: TRANSPARENT,
    });
    // Chromium snaps border widths to whole device pixels.
    expect(getComputedStyle(off).borderTopWidth).toMatch(/^1(\.5)?px$/);
    const offKnob = getComputedStyle(off.firstElementChild!);
    expect(offKnob).toMatchObject({
      width: "14px",
      top: "2.5px",
      left: "3px",
      backgroundColor: SECONDARY,
    });
    // No shadow: at most layers of transparent ones.
    expect(offKnob.boxShadow.replaceAll("rgba(0, 0, 0, 0) 0px 0px 0px 0px", "")).toMatch(
      /^(none|[, ]*)$/,
    );

    expect(on.getBoundingClientRect()).toMatchObject({ width: 44, height: 22 });
    expect(getComputedStyle(on)).toMatchObject({ borderTopWidth: "0px", backgroundColor: ACCENT });
    const onKnob = getComputedStyle(on.firstElementChild!);
    expect(onKnob).toMatchObject({
      top: "4px",
      left: "4px",
      backgroundColor: "rgb(255, 255, 255)",
    });
    expect(onKnob.translate).toMatch(/^22px/);
  });

  test("a label names and operates it; its description stays on the switch", async () => {
    const onCheckedChange = vi.fn();
    render(<Labelled checked={false} onCheckedChange={onCheckedChange} />);
    const battery = screen.getByRole("switch", { name: "Stop on battery" });
    expect(battery).toHaveAccessibleDescription("Ends the session on battery.");
    await userEvent.click(screen.getByText("Stop on battery"));
    expect(onCheckedChange).toHaveBeenCalledExactlyOnceWith(true);
    // The caller did not pass the new state back.
    expect(battery).toHaveAttribute("aria-checked", "false");
  });

  test("Enter acts on key down, Space on key up, once each", async () => {
    const onCheckedChange = vi.fn();
    render(<Labelled checked onCheckedChange={onCheckedChange} />);
    screen.getByRole("switch", { name: "Stop on battery" }).focus();
    await userEvent.keyboard("{Enter>}");
    expect(onCheckedChange).toHaveBeenCalledTimes(1);
    await userEvent.keyboard("{/Enter}[Space>]");
    expect(onCheckedChange).toHaveBeenCalledTimes(1);
    await userEvent.keyboard("[/Space]");
    expect(onCheckedChange.mock.calls).toEqual([[false], [false]]);
  });

  test("a disabled switch is skipped by Tab and ignores keys and clicks", async () => {
    const onCheckedChange = vi.fn();
    render(<Labelled checked={false} disabled onCheckedChange={onCheckedChange} />);
    const battery = screen.getByRole("switch", { name: "Stop on battery" });
    expect(battery).toHaveAttribute("aria-disabled", "true");
    screen.getByRole("button", { name: "Before" }).focus();
    await userEvent.tab();
    expect(screen.getByRole("button", { name: "After" })).toHaveFocus();
    battery.focus();
    await userEvent.keyboard("{Enter}[Space]");
    battery.click();
    screen.getByText("Stop on battery").click();
    expect(onCheckedChange).not.toHaveBeenCalled();
  });
});

test("Toggle: pressed is the caller's; a click asks for the opposite", async () => {
  const onPressedChange = vi.fn();
  render(
    <Toggle pressed onPressedChange={onPressedChange} aria-label="Pressed one">
      x
    </Toggle>,
  );
  const toggle = screen.getByRole("button", { name: "Pressed one" });
  expect(toggle).toHaveAttribute("aria-pressed", "true");
  expect(toggle).toHaveAttribute("data-pressed");
  expect(toggle).toHaveAttribute("type", "button");
  await userEvent.click(toggle);
  expect(onPressedChange).toHaveBeenCalledExactlyOnceWith(false, expect.anything());
  expect(toggle).toHaveAttribute("aria-pressed", "true");
});

describe("ProgressBar", () => {
  test.each([
    [45.6, "45.6", "45.6%", "46"],
    [-5, "0", "0%", "0"],
    [150, "100", "100%", "100"],
    [0, "0", "0%", "0"],
    [100, "100", "100%", "100"],
  ])("value %d: now %s, fill %s, text of %s percent", (value, now, width, whole) => {
    render(<ProgressBar value={value} aria-label="Download progress" />);
    const bar = screen.getByRole("progressbar", { name: "Download progress" });
    expect(bar).toHaveAttribute("aria-valuemin", "0");
    expect(bar).toHaveAttribute("aria-valuemax", "100");
    expect(bar).toHaveAttribute("aria-valuenow", now);
    // The web view's own number format (this browser runs in German).
    expect(bar.getAttribute("aria-valuetext")).toMatch(new RegExp(`^${whole}\\s?%$`));
    const fill = bar.firstElementChild!.firstElementChild as HTMLElement;
    expect(fill.style.width).toBe(width);
  });
});

test("Collapsible: the open state is the caller's; the panel exists only while open", async () => {
  const onOpenChange = vi.fn();
  function Section() {
    const [open, setOpen] = useState(false);
    return (
      <Collapsible
        open={open}
        onOpenChange={(next) => {
          onOpenChange(next);
          setOpen(next);
        }}
      >
        <CollapsibleTrigger>Settings</CollapsibleTrigger>
        <CollapsiblePanel>Inside</CollapsiblePanel>
      </Collapsible>
    );
  }
  render(<Section />);
  const trigger = screen.getByRole("button", { name: "Settings" });
  expect(trigger).toHaveAttribute("aria-expanded", "false");
  expect(trigger).toHaveAttribute("type", "button");
  expect(screen.queryByText("Inside")).toBeNull();

  await userEvent.click(trigger);
  expect(onOpenChange).toHaveBeenLastCalledWith(true);
  const panel = await screen.findByText("Inside");
  expect(trigger).toHaveAttribute("aria-expanded", "true");
  expect(trigger).toHaveAttribute("aria-controls", panel.id);
  expect(panel.id).not.toBe("");

  await userEvent.keyboard("{Enter}");
  expect(onOpenChange).toHaveBeenLastCalledWith(false);
  expect(screen.queryByText("Inside")).toBeNull();
});

test("TextInput: a reference is the native input", async () => {
  const ref = createRef<HTMLInputElement>();
  render(<TextInput ref={ref} aria-label="Name" name="name" />);
  expect(ref.current).toBe(screen.getByRole("textbox", { name: "Name" }));
  ref.current!.value = "Ada";
  expect(screen.getByRole("textbox", { name: "Name" })).toHaveValue("Ada");
});
