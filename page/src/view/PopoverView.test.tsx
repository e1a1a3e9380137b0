import { screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, onTestFinished, test, vi } from "vitest";
import { userEvent } from "vitest/browser";
import type { CommandStatus, Status } from "../data/types";
import {
  type FakeShell,
  baseStatus,
  deferred,
  installFakeShell,
  timedStatus as timed,
} from "../testing/fakeShell";
import { renderPage, renderReadyPage } from "../testing/renderPage";
import { advance, flush, nextFrame, settle } from "../testing/timers";
import { setVisibility } from "../testing/visibility";
import { STATUS_KEY } from "../data/queries";

const settings = baseStatus().settings;

function command(id: number, name = `job ${id}`): CommandStatus {
  return { id, name, cwd: "~/src", pid: 1000 + id, startedAt: 0, elapsedSeconds: 10 * id };
}

const withCommands = (...commands: CommandStatus[]) => baseStatus({ active: true, commands });

const keepAwake = () => screen.getByRole("switch", { name: "Keep awake" });
const commandRequests = (shell: FakeShell) => shell.callsOf("command").map((args) => args.request);

afterEach(() => {
  vi.useRealTimers();
});

describe("before the shell answers", () => {
  test("nothing is drawn and no height is sent, yet Escape already hides", async () => {
    const shell = installFakeShell();
    const status = deferred<Status>();
    shell.on("get_status", () => status.promise);
    const { container } = renderPage(shell);
    await waitFor(() => expect(shell.callsOf("app_info")).toHaveLength(1));

    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(shell.callsOf("hide_popover")).toEqual([{}]));
    expect(container).toBeEmptyDOMElement();

    status.resolve(baseStatus());
    await screen.findByRole("main", { name: "Wakelantern" });
    await waitFor(() => expect(shell.callsOf("resize_popover")).toHaveLength(1));
  });
});

describe("sections", () => {
  test("appear in their order: hero, prompt, commands, chips, error line, footer", async () => {
    const { shell } = await renderReadyPage(withCommands(command(1), command(2)));
    shell.on("command", () => {
      throw "Could not keep the computer awake.";
    });
    await userEvent.click(screen.getByRole("button", { name: "8 hours" }));
    await userEvent.click(keepAwake());

    const sections = [
      keepAwake(),
      await screen.findByRole("alertdialog", { name: "Turn off" }),
      screen.getByRole("region", { name: "Commands" }),
      screen.getByRole("group", { name: "Start for" }),
      await screen.findByRole("alert"),
      screen.getByRole("button", { name: "Quit" }),
    ];
    for (let i = 1; i < sections.length; i++) {
      const [earlier, later] = [sections[i - 1]!, sections[i]!];
      expect(
        earlier.compareDocumentPosition(later) & Node.DOCUMENT_POSITION_FOLLOWING,
      ).toBeTruthy();
    }
  });

  test.each([
    ["linux", "Ctrl+Alt+C toggles"],
    ["mac", "⌃⌥C toggles"],
  ] as const)("the footer names the hot key for %s", async (platform, text) => {
    await renderReadyPage(baseStatus(), { platform, version: "0.3.0", edition: "direct" });
    expect(screen.getByText(text)).toBeVisible();
  });

  test("Quit sends quit", async () => {
    const { shell } = await renderReadyPage();
    await userEvent.click(screen.getByRole("button", { name: "Quit" }));
    await waitFor(() => expect(commandRequests(shell)).toEqual([{ cmd: "quit" }]));
  });

  test("the main switch turns on with the default length and off when nothing is wrapped", async () => {
    const { shell } = await renderReadyPage();
    shell.on("command", ({ request }) =>
      (request as { cmd: string }).cmd === "on" ? timed(3600) : baseStatus(),
    );
    await userEvent.click(keepAwake());
    await waitFor(() => expect(keepAwake()).toBeChecked());
    await userEvent.click(keepAwake());
    await waitFor(() => expect(keepAwake()).not.toBeChecked());
    expect(commandRequests(shell)).toEqual([{ cmd: "on", length: "default" }, { cmd: "off" }]);
  });

  test("whatever the shell sends shows as text, never as markup", async () => {
    const hostile = '<img src="x" onerror="window.__hit = 1"><b>bold</b>';
    const { shell, main } = await renderReadyPage({
      ...withCommands({ ...command(1), name: hostile, cwd: `~/${hostile}` }),
      settings: { ...settings, hotkey: hostile },
    });
    shell.on("command", () => {
      throw hostile;
    });
    await userEvent.click(screen.getByRole("button", { name: "1 hour" }));
    await screen.findByRole("alert");
    const commands = screen.getByRole("region", { name: "Commands" });
    expect(within(commands).getByText(hostile)).toBeVisible();
    expect(within(commands).getByText(`~/${hostile}`)).toBeVisible();
    expect(screen.getByText(`${hostile} toggles`)).toBeVisible();
    expect(screen.getByRole("alert")).toHaveTextContent(hostile);
    expect(main.querySelector("img, b")).toBeNull();
  });

  test("the root element carries the platform once the app info is in", async () => {
    expect(document.documentElement).not.toHaveAttribute("data-platform");
    await renderReadyPage(baseStatus(), {
      platform: "windows",
      version: "0.3.0",
      edition: "direct",
    });
    expect(document.documentElement).toHaveAttribute("data-platform", "windows");
  });
});

describe("the turn-off prompt", () => {
  test.each([
    [
      [command(1), command(2)],
      "2 commands are keeping your computer awake. Turn off anyway? They keep running.",
    ],
    [[command(1)], "1 command is keeping your computer awake. Turn off anyway? It keeps running."],
  ])("switching off with commands asks first and sends nothing", async (commands, text) => {
    const { shell } = await renderReadyPage(withCommands(...commands));
    await userEvent.click(keepAwake());
    const prompt = await screen.findByRole("alertdialog", { name: "Turn off" });
    expect(prompt).toHaveAccessibleDescription(text);
    expect(within(prompt).getByText(text)).toBeVisible();
    expect(commandRequests(shell)).toEqual([]);
  });

  test("Turn off sends off and closes; Cancel closes and sends nothing", async () => {
    const { shell } = await renderReadyPage(withCommands(command(1), command(2)));
    shell.on("command", () => baseStatus());

    await userEvent.click(keepAwake());
    await userEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(commandRequests(shell)).toEqual([]);

    await userEvent.click(keepAwake());
    await userEvent.click(await screen.findByRole("button", { name: "Turn off" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(commandRequests(shell)).toEqual([{ cmd: "off" }]);
  });

  test("confirm-off with no command left shows nothing until a later status lists one", async () => {
    const { shell } = await renderReadyPage(withCommands(command(1)));
    shell.emit("status", timed(600));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Commands" })).toBeNull());

    shell.emit("confirm-off", null);
    shell.emit("status", timed(599));
    expect(await screen.findByText("0:09:59")).toBeVisible();
    expect(screen.queryByRole("alertdialog")).toBeNull();

    shell.emit("status", { ...timed(598), commands: [command(2)] });
    expect(await screen.findByRole("alertdialog", { name: "Turn off" })).toBeVisible();

    // The flag stays until a button is pressed: it hides with the commands
    // and comes back with them.
    shell.emit("status", timed(597));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    shell.emit("status", withCommands(command(3)));
    expect(await screen.findByRole("alertdialog", { name: "Turn off" })).toBeVisible();
    // However often it renders, the view subscribes once.
    expect(shell.callsOf("plugin:event|listen")).toHaveLength(2);
  });
});

describe("the error line", () => {
  async function failingPage(status = baseStatus()) {
    const page = await renderReadyPage(status);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    return page;
  }
  const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
  const subline = () => screen.getByText(/sleeps normally|Could not turn on/).textContent;

  test("a failed start shows for 5 seconds and marks the hero", async () => {
    const { shell } = await failingPage();
    shell.on("command", () => {
      throw "systemd-logind is not available. Wakelantern needs systemd on Linux.";
    });
    screen.getByRole("button", { name: "1 hour" }).click();
    await flush();
    expect(alertText()).toBe(
      "systemd-logind is not available. Wakelantern needs systemd on Linux.",
    );
    expect(subline()).toBe("Could not turn on");
    expect(screen.getByText("Off")).toBeVisible();

    await advance(4999);
    expect(alertText()).not.toBeNull();
    await advance(1);
    expect(alertText()).toBeNull();
    expect(subline()).toBe("Your computer sleeps normally");
  });

  test("a second failure 3 s later stays a full 5 s after it arrived", async () => {
    const { shell } = await failingPage();
    let n = 0;
    shell.on("command", () => {
      throw `failure ${++n}`;
    });
    screen.getByRole("button", { name: "1 hour" }).click();
    await flush();
    expect(alertText()).toBe("failure 1");
    await advance(3000);
    screen.getByRole("button", { name: "2 hours" }).click();
    await flush();
    expect(alertText()).toBe("failure 2");
    await advance(4999);
    expect(alertText()).toBe("failure 2");
    await advance(1);
    expect(alertText()).toBeNull();
  });

  test("a success 1 s after a failure removes it at once", async () => {
    const { shell } = await failingPage();
    shell.on("command", () => {
      throw "Duration must be longer than zero.";
    });
    screen.getByRole("button", { name: "1 hour" }).click();
    await flush();
    expect(alertText()).not.toBeNull();
    await advance(1000);
    shell.on("command", () => timed(3600));
    screen.getByRole("button", { name: "1 hour" }).click();
    await flush();
    expect(alertText()).toBeNull();
  });

  test("a failure of a request that a newer one overtook shows nothing", async () => {
    const { shell } = await failingPage();
    const replies = shell.hold("command", 2);
    screen.getByRole("button", { name: "1 hour" }).click();
    screen.getByRole("button", { name: "2 hours" }).click();
    await flush();
    replies[1]!.resolve(timed(7200));
    replies[0]!.reject("Could not keep the computer awake.");
    await flush();
    expect(alertText()).toBeNull();
    expect(screen.getByText("2:00:00")).toBeVisible();
  });

  test("a failure while a session runs changes nothing in the hero", async () => {
    const { shell } = await failingPage(timed(600));
    shell.on("command", () => {
      throw "Could not keep the computer awake.";
    });
    screen.getByRole("button", { name: "Add 15 minutes" }).click();
    await flush();
    expect(alertText()).toBe("Could not keep the computer awake.");
    expect(screen.getByText("0:10:00")).toBeVisible();
    expect(screen.queryByText("Could not turn on")).toBeNull();
  });
});

describe("Escape", () => {
  function outsideElement(html: string): HTMLElement {
    const holder = document.createElement("div");
    holder.innerHTML = html;
    document.body.append(holder);
    onTestFinished(() => holder.remove());
    return holder.firstElementChild as HTMLElement;
  }

  test.each([
    ["the switch", 1, () => keepAwake()],
    ["a chip", 1, () => screen.getByRole("button", { name: "1 hour" })],
    ["the page itself", 1, () => document.body],
    ["a text input", 0, () => outsideElement('<input type="text">')],
    ["a check box", 0, () => outsideElement('<input type="checkbox">')],
    ["a text area", 0, () => outsideElement("<textarea></textarea>")],
    ["a selection list", 0, () => outsideElement("<select><option>a</option></select>")],
    ["a textbox role", 0, () => outsideElement('<div role="textbox" tabindex="0"></div>')],
    ["a slider role", 0, () => outsideElement('<div role="slider" tabindex="0"></div>')],
    ["an editable element", 0, () => outsideElement('<div contenteditable="true"></div>')],
  ])("pressed on %s hides the popover %i time(s)", async (_name, hides, target) => {
    const { shell } = await renderReadyPage();
    target().focus();
    await userEvent.keyboard("{Escape}");
    // A later key that always hides marks the end of the first one.
    document.body.focus();
    (document.activeElement as HTMLElement | null)?.blur();
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(shell.callsOf("hide_popover")).toHaveLength(hides + 1));
  });

  test.each(["Shift", "Control", "Alt", "Meta"])("%s+Escape never hides", async (modifier) => {
    const { shell } = await renderReadyPage();
    keepAwake().focus();
    await userEvent.keyboard(`{${modifier}>}{Escape}{/${modifier}}`);
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(shell.callsOf("hide_popover")).toHaveLength(1));
  });

  test("AltGr held never hides; every repeat of a held Escape does", async () => {
    const { shell } = await renderReadyPage();
    const press = (init: KeyboardEventInit) =>
      keepAwake().dispatchEvent(
        new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true, ...init }),
      );
    press({ modifierAltGraph: true } as KeyboardEventInit);
    expect(shell.callsOf("hide_popover")).toHaveLength(0);
    press({});
    press({ repeat: true });
    press({ repeat: true });
    expect(shell.callsOf("hide_popover")).toHaveLength(3);
  });

  test("the key's default action is left alone", async () => {
    await renderReadyPage();
    const event = new KeyboardEvent("keydown", {
      key: "Escape",
      code: "Escape",
      bubbles: true,
      cancelable: true,
    });
    keepAwake().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });
});

describe("the window height", () => {
  const sentHeights = (shell: FakeShell) =>
    shell.callsOf("resize_popover").map((args) => args.height);

  test("is sent when observation begins and when the content grows", async () => {
    const { shell, main } = await renderReadyPage();
    await waitFor(() => expect(sentHeights(shell)).toHaveLength(1));
    expect(sentHeights(shell)).toEqual([Math.ceil(main.getBoundingClientRect().height)]);

    shell.emit("status", withCommands(command(1)));
    await screen.findByRole("region", { name: "Commands" });
    await waitFor(() => expect(sentHeights(shell)).toHaveLength(2));
    expect(sentHeights(shell)[1]).toBe(Math.ceil(main.getBoundingClientRect().height));
    expect(sentHeights(shell)[1]).toBeGreaterThan(sentHeights(shell)[0] as number);
  });

  test("goes once per frame, rounded up, however often the layout changes within it", async () => {
    const { shell, main } = await renderReadyPage();
    await waitFor(() => expect(sentHeights(shell)).toHaveLength(1));
    const before = main.getBoundingClientRect().height;

    for (const pad of ["20px", "41px", "30.25px"]) {
      main.style.paddingBottom = pad;
      main.getBoundingClientRect();
    }
    await nextFrame();
    await nextFrame();
    const after = main.getBoundingClientRect().height;
    expect(after).not.toBe(Math.ceil(after));
    expect(sentHeights(shell)).toEqual([Math.ceil(before), Math.ceil(after)]);
  });

  test("stops at 720 px and the content scrolls inside, Quit included", async () => {
    const many = Array.from({ length: 30 }, (_, i) =>
      command(i + 1, `a command that wraps ${i + 1}`),
    );
    const { shell, main } = await renderReadyPage(withCommands(...many));
    await waitFor(() => expect(sentHeights(shell)).toEqual([720]));
    expect(main.getBoundingClientRect().height).toBe(720);
    expect(main.scrollHeight).toBeGreaterThan(720);

    const quit = screen.getByRole("button", { name: "Quit" });
    quit.scrollIntoView();
    await userEvent.click(quit);
    await waitFor(() => expect(commandRequests(shell)).toEqual([{ cmd: "quit" }]));
    // The document itself never scrolls.
    expect(document.scrollingElement?.scrollTop).toBe(0);
  });
});

describe("while the popover is hidden", () => {
  const clock = () => screen.getByText(/^\d+:\d\d:\d\d$/).textContent;

  test("statuses fill the cache and render nothing; a show renders the latest before its first frame", async () => {
    const { shell, client, main } = await renderReadyPage(timed(3600));
    const fill = screen.getByRole("progressbar").firstElementChild!.firstElementChild!;
    const track = fill.parentElement!.getBoundingClientRect();
    setVisibility("hidden");
    await settle();
    const changes = new MutationObserver(() => {});
    changes.observe(main, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
    });

    for (let left = 3599; left >= 1800; left -= 1) shell.emit("status", timed(3600, left));
    await settle();
    expect(changes.takeRecords()).toEqual([]);
    expect(clock()).toBe("1:00:00");
    expect(client.getQueryData(STATUS_KEY)).toEqual(timed(3600, 1800));

    // Rendered in the microtasks after the event, before any frame or task;
    // the bar stands where the time left puts it, without moving there.
    setVisibility("visible");
    await Promise.resolve();
    expect(clock()).toBe("0:30:00");
    expect(fill.getBoundingClientRect().right - track.left).toBe(Math.round(track.width / 2));
  });

  test("a long hide keeps the status: the show needs no new fetch", async () => {
    const { shell } = await renderReadyPage(timed(3600));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    setVisibility("hidden");
    await advance(60 * 60 * 1000);
    setVisibility("visible");
    await flush();
    expect(clock()).toBe("1:00:00");
    expect(shell.callsOf("get_status")).toHaveLength(1);
  });

  test("turning notifications on still checks the permission at once", async () => {
    const { shell } = await renderReadyPage();
    setVisibility("hidden");
    await settle();
    shell.emit("status", baseStatus({ settings: { ...settings, notifyOnEnd: true } }));
    await waitFor(() =>
      expect(shell.callsOf("plugin:notification|is_permission_granted")).toHaveLength(1),
    );
  });
});

describe("notification permission", () => {
  const asks = (shell: FakeShell) =>
    shell.callsOf("plugin:notification|is_permission_granted").length;
  const notify = (notifyOnEnd: boolean) => baseStatus({ settings: { ...settings, notifyOnEnd } });

  test("is checked when the first status has notifications on and whenever they turn on", async () => {
    const { shell } = await renderReadyPage(notify(true));
    await waitFor(() => expect(asks(shell)).toBe(1));

    shell.emit("status", { ...notify(true), active: true, commands: [command(1)] });
    await screen.findByRole("region", { name: "Commands" });
    shell.emit("status", notify(false));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Commands" })).toBeNull());
    expect(asks(shell)).toBe(1);

    shell.emit("status", notify(true));
    await waitFor(() => expect(asks(shell)).toBe(2));
  });

  test("is not checked while notifications are off", async () => {
    const { shell } = await renderReadyPage(notify(false));
    shell.emit("status", withCommands(command(1)));
    await screen.findByRole("region", { name: "Commands" });
    expect(asks(shell)).toBe(0);
  });
});
