import { screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { userEvent } from "vitest/browser";
import type { AppInfo, Request, Settings, Signup, Status } from "../data/types";
import { type FakeShell, LINUX_APP_INFO, baseStatus } from "../testing/fakeShell";
import { renderReadyPage } from "../testing/renderPage";
import { advance, flush } from "../testing/timers";

const settings = baseStatus().settings;
const LABELS = [
  "Keep display awake",
  "Stop on battery",
  "Turn on at app launch",
  "Notify when time is up",
  "Start at login",
  "Install updates automatically",
  "Share anonymous usage counts",
];
type Row = "display" | "battery" | "launch" | "notify" | "login" | "update" | "usage";
// Where the shell keeps each row's value; "login" is not a setting.
const STORED: Record<Row, keyof Settings | null> = {
  display: "keepDisplayAwake",
  battery: "stopOnBattery",
  launch: "activateAtLaunch",
  notify: "notifyOnEnd",
  login: null,
  update: "installUpdates",
  usage: "shareUsage",
};
const ROWS = Object.keys(STORED) as Row[];
const labelOf = (row: Row) => LABELS[ROWS.indexOf(row)]!;

// A status where every row reads `on` except the rows given, which read the opposite.
function rowsStatus(on: boolean, ...opposite: Row[]): Status {
  const status = baseStatus({ startAtLogin: on !== opposite.includes("login") });
  const changed: Partial<Settings> = {};
  for (const row of ROWS) {
    const key = STORED[row];
    if (key) (changed as Record<string, boolean>)[key] = on !== opposite.includes(row);
  }
  return { ...status, settings: { ...status.settings, ...changed } };
}

// Applies "set" requests the way the application does.
function applySets(shell: FakeShell, first: Status) {
  let current = first;
  shell.on("command", ({ request }) => {
    const { key, value } = request as { key: string; value: string };
    if (key === "hotkey")
      current = { ...current, settings: { ...current.settings, hotkey: value } };
    else if (key === "login") current = { ...current, startAtLogin: value === "on" };
    else {
      const stored = STORED[key as Row];
      if (!stored) throw `Unknown setting '${key}'.`;
      current = { ...current, settings: { ...current.settings, [stored]: value === "on" } };
    }
    return current;
  });
}

const requests = (shell: FakeShell) =>
  shell.callsOf("command").map((args) => args.request as Request);
const trigger = () => screen.getByRole("button", { name: /^Settings / });
const recorder = () => document.getElementById("hotkey") as HTMLButtonElement;

async function openSettings(status: Status = baseStatus(), appInfo: AppInfo = LINUX_APP_INFO) {
  const page = await renderReadyPage(status, appInfo);
  await userEvent.click(trigger());
  await screen.findByRole("switch", { name: LABELS[0] });
  return page;
}

afterEach(async () => {
  vi.useRealTimers();
  await userEvent.cleanup();
});

describe("the section", () => {
  test("is closed at load; its trigger opens and closes it, and the window follows", async () => {
    const { shell } = await renderReadyPage();
    await waitFor(() => expect(shell.callsOf("resize_popover")).toHaveLength(1));
    expect(trigger()).toHaveTextContent("Settings ›");
    expect(trigger()).toHaveAttribute("aria-expanded", "false");
    expect(trigger()).not.toHaveAttribute("aria-controls");
    expect(trigger()).toHaveAttribute("type", "button");
    expect(screen.getAllByRole("switch")).toHaveLength(1);
    expect(screen.queryByText("Hotkey")).toBeNull();
    const look = getComputedStyle(trigger());
    expect(look).toMatchObject({
      fontSize: "13px",
      fontWeight: "600",
      color: "rgb(110, 110, 115)",
      paddingLeft: "0px",
      borderTopWidth: "0px",
      backgroundColor: "rgba(0, 0, 0, 0)",
      cursor: "default",
    });
    expect(trigger().getBoundingClientRect().width).toBeLessThan(100);

    await userEvent.click(trigger());
    const panel = screen.getByText("Hotkey").closest("[id]")!;
    expect(trigger()).toHaveTextContent("Settings ⌄");
    expect(trigger()).toHaveAttribute("aria-expanded", "true");
    expect(trigger()).toHaveAttribute("aria-controls", panel.id);
    await waitFor(() => expect(shell.callsOf("resize_popover")).toHaveLength(2));
    const [closed, open] = shell.callsOf("resize_popover").map((args) => args.height as number);
    expect(open).toBeGreaterThan(closed!);

    await userEvent.click(trigger());
    expect(trigger()).toHaveTextContent("Settings ›");
    expect(screen.queryByText("Hotkey")).toBeNull();
    expect(screen.getAllByRole("switch")).toHaveLength(1);
  });

  test.each<[AppInfo["edition"], string[]]>([
    ["direct", LABELS],
    ["app-store", LABELS.filter((label) => label !== "Install updates automatically")],
  ])(
    "the %s edition lists its rows in order, then the hot key and the product emails",
    async (edition, labels) => {
      await openSettings(baseStatus(), { ...LINUX_APP_INFO, edition });
      const switches = screen.getAllByRole("switch").slice(1);
      expect(switches).toHaveLength(labels.length);
      for (const [i, label] of labels.entries()) expect(switches[i]).toHaveAccessibleName(label);
      const last = switches[switches.length - 1]!;
      const hotkey = screen.getByText("Hotkey");
      const emails = screen.getByText("Product emails");
      expect(last.compareDocumentPosition(hotkey) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
      expect(
        hotkey.compareDocumentPosition(emails) & Node.DOCUMENT_POSITION_FOLLOWING,
      ).toBeTruthy();
    },
  );

  test("rows with a hint are described by it; the others have no description", async () => {
    await openSettings();
    const hints: Record<string, string> = {
      "Install updates automatically":
        "Downloads new versions in the background and installs them when Wakelantern quits.",
      "Share anonymous usage counts":
        "Once a day: app version, system and how often features were used. No identifiers.",
    };
    for (const label of LABELS) {
      const row = screen.getByRole("switch", { name: label });
      const rowBox = screen.getByText(label).parentElement!.parentElement!;
      expect(rowBox).toContainElement(row);
      expect(rowBox.getBoundingClientRect().height).toBeGreaterThanOrEqual(30);
      const hint = hints[label];
      if (hint === undefined) {
        expect(row, label).not.toHaveAttribute("aria-describedby");
      } else {
        expect(row).toHaveAccessibleDescription(hint);
        // The hint's id is the row's: the one its label points at.
        const rowId = screen.getByText(label).getAttribute("for");
        expect(row.getAttribute("aria-describedby")).toBe(`${rowId}-hint`);
        const hintLook = getComputedStyle(screen.getByText(hint));
        expect(hintLook).toMatchObject({ fontSize: "11px", color: "rgb(110, 110, 115)" });
      }
    }
  });
});

describe("the switches", () => {
  test.each(ROWS)("%s shows its own value, read from the status", async (row) => {
    for (const on of [true, false]) {
      const { unmount } = await openSettings(rowsStatus(!on, row));
      for (const other of ROWS) {
        const expected = other === row ? on : !on;
        expect(screen.getByRole("switch", { name: labelOf(other) }), other).toHaveAttribute(
          "aria-checked",
          String(expected),
        );
      }
      unmount();
    }
  });

  test.each(ROWS)("%s asks the shell and moves only when the answer comes", async (row) => {
    const { shell } = await openSettings(rowsStatus(false));
    const replies = shell.hold("command", 2);
    const control = screen.getByRole("switch", { name: labelOf(row) });
    // The label operates the switch as well.
    await userEvent.click(screen.getByText(labelOf(row)));
    await waitFor(() => expect(requests(shell)).toEqual([{ cmd: "set", key: row, value: "on" }]));
    expect(control).toHaveAttribute("aria-checked", "false");
    replies[0]!.resolve(rowsStatus(false, row));
    await waitFor(() => expect(control).toHaveAttribute("aria-checked", "true"));

    await userEvent.click(control);
    await waitFor(() => expect(requests(shell)).toHaveLength(2));
    expect(requests(shell)[1]).toEqual({ cmd: "set", key: row, value: "off" });
    replies[1]!.resolve(rowsStatus(false));
    await waitFor(() => expect(control).toHaveAttribute("aria-checked", "false"));
  });

  test("a refused change leaves the switch where it was and shows the shell's text", async () => {
    const { shell } = await openSettings(rowsStatus(false));
    shell.on("command", () => {
      throw "Could not change Start at login: the autostart folder is read-only";
    });
    const login = screen.getByRole("switch", { name: "Start at login" });
    await userEvent.click(login);
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Could not change Start at login: the autostart folder is read-only",
    );
    expect(login).toHaveAttribute("aria-checked", "false");
    // Not a hot-key failure: the recorder is not marked.
    expect(recorder()).toHaveAttribute("aria-invalid", "false");
  });

  test("clicked twice before the answer, it asks for the same state twice", async () => {
    const { shell } = await openSettings(rowsStatus(false));
    const replies = shell.hold("command", 2);
    const battery = screen.getByRole("switch", { name: "Stop on battery" });
    await userEvent.click(battery);
    await userEvent.click(battery);
    await waitFor(() => expect(requests(shell)).toHaveLength(2));
    expect(requests(shell)).toEqual([
      { cmd: "set", key: "battery", value: "on" },
      { cmd: "set", key: "battery", value: "on" },
    ]);
    replies[1]!.resolve(rowsStatus(false, "battery"));
    replies[0]!.resolve(rowsStatus(false, "battery"));
    await waitFor(() => expect(battery).toHaveAttribute("aria-checked", "true"));
  });
});

describe("notifications turned on", () => {
  const order = (shell: FakeShell) =>
    shell.calls
      .map((call) => call.cmd)
      .filter((cmd) => cmd === "command" || cmd === "plugin:notification|is_permission_granted");

  test("start the permission step before the request goes out", async () => {
    const { shell } = await openSettings(rowsStatus(false));
    // The answer keeps them off, so the view's own check on the change stays out of it.
    shell.on("command", () => rowsStatus(false));
    await userEvent.click(screen.getByRole("switch", { name: "Notify when time is up" }));
    await waitFor(() =>
      expect(order(shell)).toEqual(["plugin:notification|is_permission_granted", "command"]),
    );
  });

  test("turned off, they start nothing", async () => {
    const { shell } = await openSettings(rowsStatus(true));
    // The check of the first status, which has them on.
    await waitFor(() =>
      expect(order(shell)).toEqual(["plugin:notification|is_permission_granted"]),
    );
    shell.on("command", () => rowsStatus(true, "notify"));
    const notify = screen.getByRole("switch", { name: "Notify when time is up" });
    await userEvent.click(notify);
    await waitFor(() => expect(notify).toHaveAttribute("aria-checked", "false"));
    expect(order(shell)).toEqual(["plugin:notification|is_permission_granted", "command"]);
  });

  test("send the request even when the permission step fails", async () => {
    const { shell } = await openSettings(rowsStatus(false));
    shell.on("plugin:notification|is_permission_granted", () => {
      throw "notifications are unavailable";
    });
    shell.on("command", () => rowsStatus(false, "notify"));
    const notify = screen.getByRole("switch", { name: "Notify when time is up" });
    await userEvent.click(notify);
    await waitFor(() => expect(notify).toHaveAttribute("aria-checked", "true"));
    expect(requests(shell)).toEqual([{ cmd: "set", key: "notify", value: "on" }]);
  });
});

describe("the hot key", () => {
  test("a recording is sent and shows once the shell has stored it, here and in the footer", async () => {
    const { shell } = await openSettings();
    applySets(shell, baseStatus());
    expect(recorder()).toHaveTextContent("Ctrl+Alt+C");
    await userEvent.click(recorder());
    await userEvent.keyboard("{Control>}{Alt>}{k}{/Alt}{/Control}");
    await waitFor(() => expect(recorder()).toHaveTextContent("Ctrl+Alt+K"));
    expect(requests(shell)).toEqual([{ cmd: "set", key: "hotkey", value: "Ctrl+Alt+K" }]);
    expect(screen.getByText("Ctrl+Alt+K toggles")).toBeVisible();
  });

  test.each([
    ["{Control>}{NumpadAdd}{/Control}", "Ctrl+Add", "Unsupported shortcut: Ctrl+Add"],
    ["{c}", "C", "Shortcut needs at least one modifier (Cmd, Alt, Ctrl, Shift)."],
  ])(
    "refused (%s): the error shows, the recorder is marked and keeps the old text",
    async (keys, sent, refusal) => {
      const { shell } = await openSettings();
      shell.on("command", () => {
        throw refusal;
      });
      await userEvent.click(recorder());
      await userEvent.keyboard(keys);
      expect(await screen.findByRole("alert")).toHaveTextContent(refusal);
      expect(requests(shell)).toEqual([{ cmd: "set", key: "hotkey", value: sent }]);
      expect(recorder()).toHaveAttribute("aria-invalid", "true");
      expect(recorder()).toHaveTextContent("Ctrl+Alt+C");
      // A key typed on the recorder counts as focus from the keyboard, whose
      // ring shows instead; the danger ring once the focus has left.
      recorder().blur();
      expect(getComputedStyle(recorder()).boxShadow).toContain("rgb(196, 0, 26) 0px 0px 0px 2px");
    },
  );

  test("the mark goes with the error: after 5 seconds, or at the next success", async () => {
    const { shell } = await openSettings();
    shell.on("command", () => {
      throw "Could not register shortcut Ctrl+Alt+K: the combination is taken";
    });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const record = async () => {
      recorder().click();
      for (const code of ["ControlLeft", "AltLeft", "KeyK"]) {
        document.activeElement!.dispatchEvent(
          new KeyboardEvent("keydown", { code, bubbles: true, cancelable: true }),
        );
      }
      await flush();
    };
    recorder().focus();
    await record();
    expect(recorder()).toHaveAttribute("aria-invalid", "true");
    await advance(4999);
    expect(recorder()).toHaveAttribute("aria-invalid", "true");
    await advance(1);
    expect(recorder()).toHaveAttribute("aria-invalid", "false");
    expect(screen.queryByRole("alert")).toBeNull();

    await record();
    expect(recorder()).toHaveAttribute("aria-invalid", "true");
    shell.on("command", () => rowsStatus(false));
    screen.getByRole("switch", { name: "Stop on battery" }).click();
    await flush();
    expect(recorder()).toHaveAttribute("aria-invalid", "false");
  });

  test("the stored text shows as text, never as markup", async () => {
    const hostile = '<img src="x" onerror="window.__hit = 1"><b>bold</b>';
    await openSettings(baseStatus({ settings: { ...settings, hotkey: hostile } }));
    expect(recorder()).toHaveTextContent(hostile);
    expect(recorder()).toHaveAccessibleName(`Hotkey ${hostile}`);
    expect(recorder().querySelector("img, b")).toBeNull();
  });

  test("Escape while recording ends it and leaves the popover open; the next one hides it", async () => {
    const { shell } = await openSettings();
    await userEvent.click(recorder());
    await userEvent.keyboard("{Control>}{Escape}{/Control}");
    expect(recorder()).not.toHaveAttribute("data-recording");
    expect(recorder()).toHaveTextContent("Ctrl+Alt+C");
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(shell.callsOf("hide_popover")).toHaveLength(1));
    expect(requests(shell)).toEqual([]);
  });

  test("closing the panel while recording sends nothing; reopened, the recorder is idle", async () => {
    const { shell } = await openSettings();
    await userEvent.click(recorder());
    await userEvent.keyboard("{Control>}");
    expect(recorder()).toHaveTextContent("Ctrl+…");
    await userEvent.click(trigger());
    await userEvent.keyboard("{k}{/Control}");
    await userEvent.click(trigger());
    expect(recorder()).toHaveTextContent("Ctrl+Alt+C");
    expect(recorder()).not.toHaveAttribute("data-recording");
    expect(requests(shell)).toEqual([]);
  });
});

describe("the product-emails row", () => {
  test.each<[Signup, string, string]>([
    ["done", "Product emails: signed up", "Change…"],
    ["skipped", "Product emails", "Sign up…"],
    ["ask", "Product emails", "Sign up…"],
  ])("with signup %s reads %s with %s", async (signup, text, button) => {
    const { shell } = await openSettings(baseStatus({ settings: { ...settings, signup } }));
    const row = screen.getByText(text, { exact: true }).parentElement!;
    const open = within(row).getByRole("button", { name: button });
    expect(open).toHaveAttribute("data-slot", "button");
    await userEvent.click(open);
    // It opens the form (already there while the invitation shows) and sends nothing.
    const form = await screen.findByRole("form", { name: "Product emails" });
    expect(
      within(form).getByRole("button", { name: signup === "ask" ? "No thanks" : "Cancel" }),
    ).toBeVisible();
    expect(requests(shell)).toEqual([]);
  });
});
