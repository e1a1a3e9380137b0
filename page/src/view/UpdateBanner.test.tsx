import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import { userEvent } from "vitest/browser";
import { createQueryClient } from "../data/queries";
import type { UpdateStatus } from "../data/types";
import { baseStatus, installFakeShell } from "../testing/fakeShell";
import { renderReadyPage } from "../testing/renderPage";
import { UpdateBanner } from "./UpdateBanner";

const NOTES = "Fixes:\n  - the tray title\n  - start at login";
const found: UpdateStatus = {
  version: "0.4.0",
  notes: NOTES,
  dismissed: false,
  ready: false,
  installing: false,
  progress: null,
  error: null,
};
const FAILED = "Could not install the update. Check your connection and try again.";

function renderBanner(update: UpdateStatus, installsAutomatically = false) {
  const shell = installFakeShell();
  shell.on("install_update", () => null);
  shell.on("dismiss_update", () => null);
  shell.on("open_whats_new", () => null);
  const client = createQueryClient();
  const view = render(
    <QueryClientProvider client={client}>
      <UpdateBanner update={update} installsAutomatically={installsAutomatically} />
    </QueryClientProvider>,
  );
  const rerender = (next: UpdateStatus, automatic = installsAutomatically) =>
    view.rerender(
      <QueryClientProvider client={client}>
        <UpdateBanner update={next} installsAutomatically={automatic} />
      </QueryClientProvider>,
    );
  return { shell, rerender };
}

const banner = () => screen.queryByRole("region", { name: "Update" });
const buttons = () =>
  within(banner()!)
    .getAllByRole("button")
    .map((b) => b.textContent);

describe("what it shows", () => {
  // title, activity line, progress value, error, buttons from left to right
  test.each<
    [
      string,
      Partial<UpdateStatus>,
      boolean,
      string,
      string | null,
      string | null,
      string | null,
      string[],
    ]
  >([
    [
      "found",
      {},
      false,
      "Wakelantern 0.4.0 is available",
      null,
      null,
      null,
      ["What’s new", "Later", "Update"],
    ],
    [
      "downloaded, updates not automatic",
      { ready: true },
      false,
      "Wakelantern 0.4.0 is available",
      null,
      null,
      null,
      ["What’s new", "Later", "Update"],
    ],
    [
      "downloaded, updates automatic",
      { ready: true },
      true,
      "Wakelantern 0.4.0 is ready",
      null,
      null,
      null,
      ["What’s new", "Later", "Restart to Update"],
    ],
    [
      "found, updates automatic",
      {},
      true,
      "Wakelantern 0.4.0 is available",
      null,
      null,
      null,
      ["What’s new", "Later", "Update"],
    ],
    [
      "downloading 0 %",
      { installing: true, progress: 0 },
      false,
      "Wakelantern 0.4.0 is available",
      "Downloading… 0%",
      "0",
      null,
      ["What’s new"],
    ],
    [
      "downloading 42 %",
      { installing: true, progress: 42 },
      true,
      "Wakelantern 0.4.0 is available",
      "Downloading… 42%",
      "42",
      null,
      ["What’s new"],
    ],
    [
      "downloading 100 %",
      { installing: true, progress: 100 },
      false,
      "Wakelantern 0.4.0 is available",
      "Downloading… 100%",
      "100",
      null,
      ["What’s new"],
    ],
    [
      "installing a downloaded package",
      { ready: true, installing: true },
      true,
      "Wakelantern 0.4.0 is ready",
      "Installing…",
      null,
      null,
      ["What’s new"],
    ],
    [
      "installing, updates not automatic",
      { ready: true, installing: true },
      false,
      "Wakelantern 0.4.0 is available",
      "Installing…",
      null,
      null,
      ["What’s new"],
    ],
    [
      "failed",
      { error: FAILED },
      false,
      "Wakelantern 0.4.0 is available",
      null,
      null,
      FAILED,
      ["What’s new", "Later", "Retry"],
    ],
    [
      "failed with the package ready",
      { ready: true, error: FAILED },
      true,
      "Wakelantern 0.4.0 is ready",
      null,
      null,
      FAILED,
      ["What’s new", "Later", "Retry"],
    ],
    [
      "dismissed but failed",
      { dismissed: true, error: FAILED },
      false,
      "Wakelantern 0.4.0 is available",
      null,
      null,
      FAILED,
      ["What’s new", "Later", "Retry"],
    ],
    [
      "dismissed but installing",
      { dismissed: true, installing: true, progress: 7 },
      false,
      "Wakelantern 0.4.0 is available",
      "Downloading… 7%",
      "7",
      null,
      ["What’s new"],
    ],
  ])("%s", (_name, state, automatic, title, activity, progress, error, row) => {
    renderBanner({ ...found, ...state }, automatic);
    const section = banner()!;
    expect(section.tagName).toBe("SECTION");
    expect(within(section).getByText(title)).toBeVisible();

    const live = section.querySelector("[aria-live]");
    if (activity === null) expect(live).toBeNull();
    else {
      expect(live).toHaveTextContent(activity);
      expect(live).toHaveAttribute("aria-live", "polite");
    }

    const bar = within(section).queryByRole("progressbar", { name: "Download progress" });
    if (progress === null) expect(bar).toBeNull();
    else {
      expect(bar).toHaveAttribute("aria-valuenow", progress);
      expect(bar).toHaveAttribute("aria-valuemin", "0");
      expect(bar).toHaveAttribute("aria-valuemax", "100");
      // The web view's own percent format (this browser runs in German).
      expect(bar!.getAttribute("aria-valuetext")).toMatch(new RegExp(`^${progress}\\s?%$`));
      const fill = bar!.firstElementChild!.firstElementChild as HTMLElement;
      expect(fill.style.width).toBe(`${progress}%`);
    }

    const alert = within(section).queryByRole("alert");
    if (error === null) expect(alert).toBeNull();
    else expect(alert).toHaveTextContent(error);

    expect(buttons()).toEqual(row);
  });

  test("a dismissed update is hidden while it neither installs nor failed", () => {
    const { rerender } = renderBanner({ ...found, dismissed: true });
    expect(banner()).toBeNull();
    rerender({ ...found, dismissed: true, ready: true }, true);
    expect(banner()).toBeNull();
    rerender({ ...found, version: "0.4.1" });
    expect(banner()).not.toBeNull();
  });

  test("switching automatic updates on turns a downloaded update into one that is ready", () => {
    const { rerender } = renderBanner({ ...found, ready: true }, false);
    expect(screen.getByText("Wakelantern 0.4.0 is available")).toBeVisible();
    rerender({ ...found, ready: true }, true);
    expect(screen.getByText("Wakelantern 0.4.0 is ready")).toBeVisible();
    expect(screen.getByRole("button", { name: "Restart to Update" })).toBeVisible();
  });

  test("what the update host sent shows as text, never as markup", async () => {
    const hostile = '<img src="x" onerror="window.__hit = 1"><b>bold</b>';
    renderBanner({ ...found, version: hostile, notes: hostile, error: hostile });
    await userEvent.click(screen.getByRole("button", { name: "What’s new" }));
    const section = banner()!;
    expect(within(section).getByText(`Wakelantern ${hostile} is available`)).toBeVisible();
    expect(within(section).getByRole("alert")).toHaveTextContent(hostile);
    expect(within(section).getAllByText(hostile)).toHaveLength(2);
    expect(section.querySelector("img, b")).toBeNull();
  });

  test("the look of the section and its title", () => {
    renderBanner(found);
    expect(getComputedStyle(banner()!)).toMatchObject({
      marginTop: "12px",
      borderRadius: "8px",
      backgroundColor: "rgba(120, 120, 128, 0.18)",
      paddingTop: "10px",
      fontSize: "12px",
      lineHeight: "16px",
    });
    expect(getComputedStyle(screen.getByText(/is available/)).fontWeight).toBe("600");
  });
});

describe("the buttons", () => {
  test("keep their labels on one line in the popover's width; the decision group stays at the end", () => {
    installFakeShell();
    render(
      <div style={{ width: 272 }}>
        <QueryClientProvider client={createQueryClient()}>
          <UpdateBanner update={{ ...found, ready: true }} installsAutomatically />
        </QueryClientProvider>
      </div>,
    );
    const section = banner()!.getBoundingClientRect();
    for (const name of ["What’s new", "Later", "Restart to Update"]) {
      const button = screen.getByRole("button", { name });
      expect(button.scrollHeight, name).toBe(button.clientHeight);
      expect(getComputedStyle(button).whiteSpace, name).toBe("nowrap");
    }
    const primary = screen
      .getByRole("button", { name: "Restart to Update" })
      .getBoundingClientRect();
    expect(primary.height).toBe(28);
    expect(Math.round(section.right - primary.right)).toBe(10);
  });

  test.each([
    ["Update", {}],
    ["Restart to Update", { ready: true }],
    ["Retry", { error: FAILED }],
  ])("%s starts the installation; Later dismisses this version", async (label, state) => {
    const { shell } = renderBanner({ ...found, ...state }, true);
    await userEvent.click(screen.getByRole("button", { name: label }));
    await userEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(shell.callsOf("install_update")).toEqual([{}]);
    expect(shell.callsOf("dismiss_update")).toEqual([{ version: "0.4.0" }]);
  });

  test("failures of the calls are dropped", async () => {
    const { shell } = renderBanner({ ...found, notes: null });
    for (const cmd of ["install_update", "dismiss_update", "open_whats_new"] as const) {
      shell.on(cmd, () => {
        throw "Could not open https://example.org/: no handler";
      });
    }
    for (const name of ["Update", "Later", "What’s new"]) {
      await userEvent.click(screen.getByRole("button", { name }));
    }
    await waitFor(() => expect(shell.callsOf("open_whats_new")).toHaveLength(1));
    // Nothing is shown, and no rejection is left unhandled (vitest would fail).
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("What’s new", () => {
  test("without notes opens the product page and has no expanded state", async () => {
    const { shell } = renderBanner({ ...found, notes: null });
    const whatsNew = screen.getByRole("button", { name: "What’s new" });
    expect(whatsNew).not.toHaveAttribute("aria-expanded");
    await userEvent.click(whatsNew);
    await userEvent.click(whatsNew);
    expect(shell.callsOf("open_whats_new")).toEqual([{}, {}]);
    expect(whatsNew).not.toHaveAttribute("aria-expanded");
  });

  test("with notes unfolds and folds them, lines and indentation kept", async () => {
    const { shell } = renderBanner(found);
    const whatsNew = screen.getByRole("button", { name: "What’s new" });
    expect(whatsNew).toHaveAttribute("aria-expanded", "false");
    expect(screen.queryByText(/the tray title/)).toBeNull();

    await userEvent.click(whatsNew);
    expect(whatsNew).toHaveAttribute("aria-expanded", "true");
    const notes = screen.getByText(/the tray title/);
    expect(notes.textContent).toBe(NOTES);
    expect(getComputedStyle(notes).whiteSpace).toBe("pre-wrap");
    expect(getComputedStyle(notes).color).toBe("rgb(110, 110, 115)");
    // Below the error line, above the buttons.
    expect(notes.compareDocumentPosition(whatsNew) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();

    await userEvent.click(whatsNew);
    expect(whatsNew).toHaveAttribute("aria-expanded", "false");
    expect(screen.queryByText(/the tray title/)).toBeNull();
    expect(shell.callsOf("open_whats_new")).toEqual([]);
  });

  test("long notes scroll inside a box of 160 px; long lines wrap", async () => {
    const long = `${"a-very-long-line-".repeat(20)}\n${"line\n".repeat(40)}`;
    renderBanner({ ...found, notes: long });
    await userEvent.click(screen.getByRole("button", { name: "What’s new" }));
    const notes = screen.getByText(/a-very-long-line/);
    expect(notes.getBoundingClientRect().height).toBe(160);
    expect(notes.scrollHeight).toBeGreaterThan(160);
    expect(notes.scrollWidth).toBe(notes.clientWidth);
    expect(getComputedStyle(notes).overflowY).toBe("auto");
  });

  test("unfolded notes stay unfolded while hidden after Later and for a newer version", async () => {
    const { rerender } = renderBanner(found);
    await userEvent.click(screen.getByRole("button", { name: "What’s new" }));
    rerender({ ...found, dismissed: true });
    expect(banner()).toBeNull();
    rerender({ ...found, version: "0.5.0", notes: "Newer notes" });
    expect(screen.getByText("Newer notes")).toBeVisible();
    expect(screen.getByRole("button", { name: "What’s new" })).toHaveAttribute(
      "aria-expanded",
      "true",
    );
  });
});

test("in the popover it follows the status: placed below the hero, gone when the update is", async () => {
  const { shell } = await renderReadyPage();
  expect(banner()).toBeNull();
  shell.emit("status", baseStatus({ update: { ...found, installing: true, progress: 10 } }));
  expect(await screen.findByText("Downloading… 10%")).toBeVisible();
  const hero = screen.getByRole("switch", { name: "Keep awake" });
  expect(hero.compareDocumentPosition(banner()!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  const chips = screen.getByRole("group", { name: "Start for" });
  expect(banner()!.compareDocumentPosition(chips) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();

  shell.emit("status", baseStatus({ update: { ...found, installing: true, progress: 60 } }));
  expect(await screen.findByText("Downloading… 60%")).toBeVisible();
  shell.emit("status", baseStatus());
  await waitFor(() => expect(banner()).toBeNull());
});
