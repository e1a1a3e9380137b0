import { screen } from "@testing-library/react";
import { afterEach, describe, expect, test } from "vitest";
import { commands, userEvent } from "vitest/browser";
import type { AppInfo, Platform } from "./data/types";
import { baseStatus } from "./testing/fakeShell";
import { renderReadyPage } from "./testing/renderPage";

afterEach(async () => {
  await commands.setColorScheme("light");
});

const appInfo = (platform: Platform | "beos"): AppInfo =>
  ({ platform, version: "0.3.0", edition: "direct" }) as AppInfo;

const LIGHT = { surface: "rgb(245, 245, 247)", label: "rgb(29, 29, 31)" };
const DARK = { surface: "rgb(38, 38, 40)", label: "rgb(242, 242, 247)" };

describe("tokens", () => {
  test.each([
    [
      "linux",
      "light",
      LIGHT,
      /^Cantarell, Ubuntu, "Noto Sans", system-ui, sans-serif$/,
      "12px",
      "8px",
    ],
    ["linux", "dark", DARK, /^Cantarell,/, "12px", "8px"],
    [
      "windows",
      "light",
      LIGHT,
      /^"Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif$/,
      "8px",
      "4px",
    ],
    ["windows", "dark", DARK, /^"Segoe UI Variable Text",/, "8px", "4px"],
    [
      "mac",
      "light",
      LIGHT,
      /^-apple-system, BlinkMacSystemFont, "SF Pro Text", "Helvetica Neue", sans-serif$/,
      "14px",
      "8px",
    ],
    ["beos", "dark", DARK, /^-apple-system,/, "14px", "8px"],
  ] as const)(
    "%s, %s scheme",
    async (platform, scheme, colours, font, popoverRadius, chipRadius) => {
      await commands.setColorScheme(scheme);
      const { main } = await renderReadyPage(baseStatus(), appInfo(platform));
      const style = getComputedStyle(main);
      expect(style.backgroundColor).toBe(colours.surface);
      expect(style.color).toBe(colours.label);
      expect(style.fontFamily).toMatch(font);
      expect(style.borderTopLeftRadius).toBe(popoverRadius);
      expect(getComputedStyle(document.documentElement).fontFamily).toMatch(font);
      const chip = screen.getByRole("button", { name: "15 minutes" });
      expect(getComputedStyle(chip).borderTopLeftRadius).toBe(chipRadius);
    },
  );

  test("before the platform is known the default column applies", () => {
    const root = getComputedStyle(document.documentElement);
    expect(root.getPropertyValue("--popover-radius")).toBe("14px");
    expect(root.getPropertyValue("--chip-radius")).toBe("8px");
    expect(root.getPropertyValue("--font")).toMatch(/^-apple-system,/);
  });

  test.each([
    [
      "light",
      {
        "--edge": "#00000014",
        "--fill": "#7878801f",
        "--fill-strong": "#7878802e",
        "--separator": "#3c3c4324",
        "--accent-text": "#b35f00",
        "--selected": "#fff1dc",
        "--switch-off": "#78788052",
        "--danger": "#c4001a",
        "--danger-bg": "#ff3b301a",
        "--secondary": "#6e6e73",
      },
    ],
    [
      "dark",
      {
        "--edge": "#ffffff1a",
        "--fill": "#ffffff14",
        "--fill-strong": "#ffffff1f",
        "--separator": "#ffffff1f",
        "--accent-text": "#ffb340",
        "--selected": "#ff9f0a2e",
        "--switch-off": "#7878807a",
        "--danger": "#ff8a80",
        "--danger-bg": "#ff453a2e",
        "--secondary": "#aeaeb2",
      },
    ],
  ] as const)("the %s colour set", async (scheme, tokens) => {
    await commands.setColorScheme(scheme);
    const root = getComputedStyle(document.documentElement);
    for (const [token, value] of Object.entries(tokens))
      expect(root.getPropertyValue(token), token).toBe(value);
    // Fixed in every scheme.
    expect(root.getPropertyValue("--color-accent")).toBe("#ff9f0a");
    expect(root.getPropertyValue("--color-white")).toBe("#fff");
  });
});

test("the document is transparent, never scrolls and selects nothing", async () => {
  await renderReadyPage();
  for (const element of [document.documentElement, document.body]) {
    const style = getComputedStyle(element);
    expect(style.backgroundColor).toBe("rgba(0, 0, 0, 0)");
    expect(style.backgroundImage).toBe("none");
    expect(style.overflow).toBe("hidden");
    expect(style.margin).toBe("0px");
    expect(style.userSelect).toBe("none");
  }
  expect(getComputedStyle(document.documentElement).colorScheme).toBe("light dark");
  expect(getComputedStyle(document.documentElement).lineHeight).toBe("24px");
});

describe("state looks", () => {
  const FILL = "rgba(120, 120, 128, 0.12)";
  const FILL_STRONG = "rgba(120, 120, 128, 0.18)";

  test("hover: an enabled chip darkens, a pressed one too with its accent kept, a disabled one not", async () => {
    await renderReadyPage();
    const chip = screen.getByRole("button", { name: "15 minutes" });
    const pressed = screen.getByRole("button", { name: "1 hour" });
    const disabled = screen.getByRole("button", { name: "Add 15 minutes" });

    await userEvent.hover(chip);
    expect(getComputedStyle(chip).backgroundColor).toBe(FILL_STRONG);

    await userEvent.hover(pressed);
    const pressedStyle = getComputedStyle(pressed);
    expect(pressedStyle.backgroundColor).toBe(FILL_STRONG);
    expect(pressedStyle.color).toBe("rgb(179, 95, 0)");
    expect(pressedStyle.boxShadow).toContain("rgb(255, 159, 10) 0px 0px 0px 1px inset");

    await userEvent.hover(disabled);
    expect(getComputedStyle(disabled).backgroundColor).toBe(FILL);
    expect(getComputedStyle(disabled).opacity).toBe("0.4");
  });

  test("a pointer click shows no focus outline; the keyboard does", async () => {
    await renderReadyPage();
    const chip = screen.getByRole("button", { name: "15 minutes" });
    await userEvent.click(chip);
    expect(chip).toHaveFocus();
    expect(getComputedStyle(chip).outlineStyle).toBe("none");

    await userEvent.tab();
    const next = screen.getByRole("button", { name: "30 minutes" });
    expect(next).toHaveFocus();
    const style = getComputedStyle(next);
    expect(style).toMatchObject({
      outlineStyle: "solid",
      outlineWidth: "2px",
      outlineOffset: "2px",
      outlineColor: "rgb(255, 159, 10)",
    });
  });
});
