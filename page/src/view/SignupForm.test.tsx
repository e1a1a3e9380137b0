import { screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { userEvent } from "vitest/browser";
import type { AppInfo, Signup, Status } from "../data/types";
import { type FakeShell, LINUX_APP_INFO, baseStatus } from "../testing/fakeShell";
import { renderReadyPage } from "../testing/renderPage";
import { nextFrame } from "../testing/timers";

const settings = baseStatus().settings;
const withSignup = (signup: Signup, more: Partial<Status["settings"]> = {}) =>
  baseStatus({ settings: { ...settings, signup, ...more } });

const INTRO =
  "Get product updates and help from Marrowby. Optional. We email you only about Wakelantern and you can unsubscribe anytime.";
const CONSENT = "Email me product updates and help about Wakelantern.";
const UNREACHABLE = "Could not sign up. Check your connection and try again.";

const form = () => screen.getByRole("form", { name: "Product emails" });
const nameField = () => within(form()).getByRole("textbox", { name: "Name" });
const emailField = () => within(form()).getByRole("textbox", { name: "Email" });
const consentBox = () => within(form()).getByRole("checkbox", { name: CONSENT });
const signUp = () => within(form()).getByRole("button", { name: "Sign up" });
const messageOf = (field: string) =>
  document.getElementById(`signup-${field}-error`)?.textContent ?? null;
const requests = (shell: FakeShell) => shell.callsOf("command").map((args) => args.request);

// The invitation of a new installation, on the real page.
async function invitation(edition: AppInfo["edition"] = "direct", status = withSignup("ask")) {
  const page = await renderReadyPage(status, { ...LINUX_APP_INFO, edition });
  await screen.findByRole("form", { name: "Product emails" });
  return page;
}

async function fillValid() {
  await userEvent.fill(nameField(), "  Ada Lovelace ");
  await userEvent.fill(emailField(), " Ada@Example.ORG\t");
  await userEvent.click(consentBox());
}

afterEach(() => {
  vi.useRealTimers();
});

describe("its contents", () => {
  test("texts, fields and buttons in order, with the privacy line naming the support address", async () => {
    await invitation();
    const f = form();
    expect(f).toHaveAttribute("novalidate");
    const texts = [
      within(f).getByText(INTRO),
      nameField(),
      emailField(),
      consentBox(),
      within(f).getByText(
        "Sent to Marrowby on its own, never with usage counts. To delete it, write to support@marrowby.app.",
      ),
      within(f).getByRole("button", { name: "No thanks" }),
      signUp(),
      within(f).getByRole("switch", { name: "Install updates automatically" }),
    ];
    for (let i = 1; i < texts.length; i++) {
      expect(
        texts[i - 1]!.compareDocumentPosition(texts[i]!) & Node.DOCUMENT_POSITION_FOLLOWING,
      ).toBeTruthy();
    }
    expect(nameField()).toHaveAttribute("name", "name");
    expect(nameField()).toHaveAttribute("autocomplete", "name");
    expect(emailField()).toHaveAttribute("name", "email");
    expect(emailField()).toHaveAttribute("type", "email");
    expect(emailField()).toHaveAttribute("autocomplete", "email");
    expect(consentBox()).toHaveAttribute("name", "consent");
    expect(consentBox()).not.toBeChecked();
    expect(signUp()).toHaveAttribute("type", "submit");
    expect(within(f).getByRole("button", { name: "No thanks" })).toHaveAttribute("type", "button");

    // A click on a caption focuses its field; one on the consent text ticks the box.
    await userEvent.click(within(f).getByText("Email"));
    expect(emailField()).toHaveFocus();
    await userEvent.click(within(f).getByText(CONSENT));
    expect(consentBox()).toBeChecked();
  });

  test.each<[string, AppInfo["edition"], Status, "No thanks" | "Cancel", boolean]>([
    ["the invitation, direct edition", "direct", withSignup("ask"), "No thanks", true],
    ["the invitation, app-store edition", "app-store", withSignup("ask"), "No thanks", false],
    ["opened from the settings after skipping", "direct", withSignup("skipped"), "Cancel", false],
    ["opened from the settings after signing up", "direct", withSignup("done"), "Cancel", false],
  ])("%s: %s, automatic updates row %s", async (_name, edition, status, dismiss, autoUpdate) => {
    await renderReadyPage(status, { ...LINUX_APP_INFO, edition });
    if (status.settings.signup !== "ask") {
      expect(screen.queryByRole("form")).toBeNull();
      await userEvent.click(screen.getByRole("button", { name: /^Settings / }));
      await userEvent.click(screen.getByRole("button", { name: /^(Sign up|Change)…$/ }));
    }
    expect(within(form()).getByRole("button", { name: dismiss })).toBeVisible();
    const row = within(form()).queryByRole("switch", { name: "Install updates automatically" });
    if (!autoUpdate) expect(row).toBeNull();
    else
      expect(row).toHaveAccessibleDescription(
        "Off: Wakelantern asks before installing a new version.",
      );
  });

  test("the automatic-updates switch asks the shell and settles on its answer", async () => {
    const { shell } = await invitation();
    const [reply] = shell.hold("command", 1);
    const automatic = within(form()).getByRole("switch", { name: "Install updates automatically" });
    expect(automatic).toHaveAttribute("aria-checked", "false");
    await userEvent.click(automatic);
    await waitFor(() =>
      expect(requests(shell)).toEqual([{ cmd: "set", key: "update", value: "on" }]),
    );
    expect(automatic).toHaveAttribute("aria-checked", "false");
    reply!.resolve(withSignup("ask", { installUpdates: true }));
    await waitFor(() => expect(automatic).toHaveAttribute("aria-checked", "true"));
  });

  test("it sits below the update banner and above the running commands", async () => {
    const update = {
      version: "0.4.0",
      notes: null,
      dismissed: false,
      ready: false,
      installing: false,
      progress: null,
      error: null,
    };
    const command = { id: 1, name: "make", cwd: "~", pid: 9, startedAt: 0, elapsedSeconds: 3 };
    await invitation("direct", { ...withSignup("ask"), active: true, commands: [command], update });
    const banner = screen.getByRole("region", { name: "Update" });
    const commands = screen.getByRole("region", { name: "Commands" });
    expect(banner.compareDocumentPosition(form()) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(
      form().compareDocumentPosition(commands) & Node.DOCUMENT_POSITION_FOLLOWING,
    ).toBeTruthy();
  });
});

describe("checking", () => {
  test("nothing before the first attempt; then every message at once and the focus on the first", async () => {
    const { shell } = await invitation();
    await userEvent.type(nameField(), "x");
    await userEvent.clear(nameField());
    await userEvent.click(emailField());
    await userEvent.click(consentBox());
    await userEvent.click(consentBox());
    expect(within(form()).queryAllByRole("alert")).toEqual([]);

    await userEvent.click(signUp());
    await waitFor(() => expect(messageOf("consent")).not.toBeNull());
    expect([messageOf("name"), messageOf("email"), messageOf("consent")]).toEqual([
      "Enter your name.",
      "Enter a valid email address.",
      "Tick the box to sign up.",
    ]);
    for (const [control, field] of [
      [nameField(), "name"],
      [emailField(), "email"],
      [consentBox(), "consent"],
    ] as const) {
      expect(control).toHaveAttribute("aria-invalid", "true");
      expect(control).toHaveAttribute("aria-describedby", `signup-${field}-error`);
      expect(document.getElementById(`signup-${field}-error`)).toHaveAttribute("role", "alert");
      expect(control).toHaveAccessibleDescription(messageOf(field)!);
    }
    expect(nameField()).toHaveFocus();
    await nextFrame();
    expect(nameField()).toHaveFocus();
    expect(shell.callsOf("sign_up")).toEqual([]);
  });

  test.each([
    ["email", async () => userEvent.fill(nameField(), "Ada"), () => emailField()],
    [
      "consent",
      async () => {
        await userEvent.fill(nameField(), "Ada");
        await userEvent.fill(emailField(), "a@b.co");
      },
      () => consentBox(),
    ],
  ])(
    "the focus goes to the first failing field: %s, also after Enter",
    async (_name, fill, first) => {
      await invitation();
      await fill();
      nameField().focus();
      await userEvent.keyboard("{Enter}");
      await waitFor(() => expect(first()).toHaveFocus());
      await nextFrame();
      expect(first()).toHaveFocus();
    },
  );

  test("after an attempt each change checks its own field at once; leaving a field checks nothing", async () => {
    await invitation();
    await userEvent.click(signUp());
    await waitFor(() => expect(messageOf("email")).toBe("Enter a valid email address."));

    await userEvent.type(emailField(), "ada@example.c");
    expect(messageOf("email")).toBe("Enter a valid email address.");
    await userEvent.type(emailField(), "o");
    await waitFor(() => expect(messageOf("email")).toBeNull());
    expect(emailField()).not.toHaveAttribute("aria-invalid");
    expect(emailField()).not.toHaveAttribute("aria-describedby");
    // The others stay until their own field changes.
    expect(messageOf("name")).toBe("Enter your name.");
    expect(messageOf("consent")).toBe("Tick the box to sign up.");

    await userEvent.click(nameField());
    await userEvent.click(emailField());
    expect(messageOf("name")).toBe("Enter your name.");

    await userEvent.type(nameField(), "a".repeat(101));
    await waitFor(() => expect(messageOf("name")).toBe("Use 100 characters or fewer."));
    await userEvent.keyboard("{Backspace}");
    await waitFor(() => expect(messageOf("name")).toBeNull());

    await userEvent.click(consentBox());
    await waitFor(() => expect(messageOf("consent")).toBeNull());
    await userEvent.click(consentBox());
    await waitFor(() => expect(messageOf("consent")).toBe("Tick the box to sign up."));
  });

  test("an emoji counts once: 100 of them pass, 101 do not", async () => {
    const { shell } = await invitation();
    shell.on("sign_up", () => withSignup("done"));
    await userEvent.fill(nameField(), "😀".repeat(101));
    await userEvent.fill(emailField(), "a@b.co");
    await userEvent.click(consentBox());
    await userEvent.click(signUp());
    await waitFor(() => expect(messageOf("name")).toBe("Use 100 characters or fewer."));
    await userEvent.fill(nameField(), "😀".repeat(100));
    await waitFor(() => expect(messageOf("name")).toBeNull());
    await userEvent.click(signUp());
    await waitFor(() => expect(shell.callsOf("sign_up")).toHaveLength(1));
    expect(shell.callsOf("sign_up")[0]!.name).toBe("😀".repeat(100));
  });

  test("the rings: accent when focused, danger when invalid, also while focused", async () => {
    await invitation();
    const accent = "rgb(255, 159, 10) 0px 0px 0px 2px";
    const danger = "rgb(196, 0, 26) 0px 0px 0px 2px";
    await userEvent.click(nameField());
    expect(getComputedStyle(nameField()).boxShadow).toContain(accent);
    expect(getComputedStyle(nameField()).outlineStyle).toBe("none");
    expect(getComputedStyle(nameField())).toMatchObject({
      height: "26px",
      borderRadius: "6px",
      backgroundColor: "rgba(120, 120, 128, 0.18)",
      paddingLeft: "8px",
      fontSize: "13px",
    });
    await userEvent.click(signUp());
    await waitFor(() => expect(nameField()).toHaveFocus());
    expect(getComputedStyle(nameField()).boxShadow).toContain(danger);
    expect(getComputedStyle(nameField()).boxShadow).not.toContain(accent);
    expect(getComputedStyle(emailField()).boxShadow).toContain(danger);
  });
});

describe("sending", () => {
  test("sends the trimmed values and the consent text; on success the form leaves the view", async () => {
    const { shell } = await invitation();
    shell.on("sign_up", () => withSignup("done"));
    await fillValid();
    await userEvent.click(signUp());
    await waitFor(() => expect(screen.queryByRole("form")).toBeNull());
    expect(shell.callsOf("sign_up")).toEqual([
      { name: "Ada Lovelace", email: "Ada@Example.ORG", consentText: `${INTRO} ${CONSENT}` },
    ]);
    expect(Object.keys(shell.callsOf("sign_up")[0]!)).toEqual(["name", "email", "consentText"]);
    // The fields keep what was typed; only what is checked and sent is trimmed.
    await userEvent.click(screen.getByRole("button", { name: /^Settings / }));
    expect(screen.getByText("Product emails: signed up")).toBeVisible();
    expect(requests(shell)).toEqual([]);
  });

  test.each<[Signup, string]>([
    ["skipped", "Sign up…"],
    ["done", "Change…"],
  ])(
    "opened from the settings with signup %s, the form closes once the sign-up succeeds",
    async (signup, button) => {
      const { shell } = await renderReadyPage(withSignup(signup));
      shell.on("sign_up", () => withSignup("done"));
      await userEvent.click(screen.getByRole("button", { name: /^Settings / }));
      await userEvent.click(screen.getByRole("button", { name: button }));
      await fillValid();
      await userEvent.click(signUp());
      await waitFor(() => expect(screen.queryByRole("form")).toBeNull());
      expect(shell.callsOf("sign_up")).toHaveLength(1);
    },
  );

  test("a failure shows the shell's text above the buttons; it stays while editing, goes at the next attempt", async () => {
    const { shell } = await invitation();
    shell.on("sign_up", () => {
      throw UNREACHABLE;
    });
    await fillValid();
    await userEvent.click(signUp());
    const serverError = await within(form()).findByText(UNREACHABLE);
    expect(serverError).toHaveAttribute("role", "alert");
    expect(serverError).not.toHaveAttribute("id");
    expect(
      serverError.compareDocumentPosition(signUp()) & Node.DOCUMENT_POSITION_FOLLOWING,
    ).toBeTruthy();
    expect(nameField()).toHaveValue("  Ada Lovelace ");
    expect(consentBox()).toBeChecked();

    await userEvent.type(nameField(), "!");
    expect(within(form()).getByText(UNREACHABLE)).toBeVisible();

    const [reply] = shell.hold("sign_up", 1);
    await userEvent.click(signUp());
    await waitFor(() => expect(within(form()).queryByText(UNREACHABLE)).toBeNull());
    reply!.resolve(withSignup("done"));
    await waitFor(() => expect(screen.queryByRole("form")).toBeNull());
  });

  test("a server error goes at the next attempt even when that attempt fails the checks", async () => {
    const { shell } = await invitation();
    shell.on("sign_up", () => {
      throw "Could not save settings: disk full";
    });
    await fillValid();
    await userEvent.click(signUp());
    await within(form()).findByText("Could not save settings: disk full");
    await userEvent.clear(emailField());
    await userEvent.click(signUp());
    await waitFor(() => expect(messageOf("email")).toBe("Enter a valid email address."));
    expect(within(form()).queryByText("Could not save settings: disk full")).toBeNull();
  });

  test("while pending, Sign up is disabled and neither it nor Enter sends again", async () => {
    const { shell } = await invitation();
    const [reply] = shell.hold("sign_up", 1);
    await fillValid();
    await userEvent.click(signUp());
    await waitFor(() => expect(signUp()).toBeDisabled());
    expect(signUp()).toHaveAttribute("data-disabled");
    await userEvent.click(signUp(), { force: true });
    nameField().focus();
    await userEvent.keyboard("{Enter}");
    // The fields and the dismiss button stay usable.
    await userEvent.type(nameField(), "x");
    expect(within(form()).getByRole("button", { name: "No thanks" })).toBeEnabled();
    expect(shell.callsOf("sign_up")).toHaveLength(1);

    reply!.reject(UNREACHABLE);
    await within(form()).findByText(UNREACHABLE);
    expect(signUp()).toBeEnabled();
  });

  test("what the shell answers shows as text, never as markup", async () => {
    const hostile = '<img src="x" onerror="window.__hit = 1"><b>bold</b>';
    const { shell } = await invitation();
    shell.on("sign_up", () => {
      throw hostile;
    });
    await fillValid();
    await userEvent.click(signUp());
    expect(await within(form()).findByText(hostile)).toBeVisible();
    expect(form().querySelector("img, b")).toBeNull();
  });
});

describe("dismissing", () => {
  test("No thanks sends skipped; the form stays until the answer says so", async () => {
    const { shell } = await invitation();
    const [reply] = shell.hold("command", 1);
    await userEvent.click(within(form()).getByRole("button", { name: "No thanks" }));
    await waitFor(() =>
      expect(requests(shell)).toEqual([{ cmd: "set", key: "signup", value: "skipped" }]),
    );
    expect(form()).toBeVisible();
    reply!.resolve(withSignup("skipped"));
    await waitFor(() => expect(screen.queryByRole("form")).toBeNull());
    expect(shell.callsOf("sign_up")).toEqual([]);
  });

  test("a failed skip leaves the form and shows in the view's error line", async () => {
    const { shell } = await invitation();
    shell.on("command", () => {
      throw "Could not save settings: disk full";
    });
    await userEvent.click(within(form()).getByRole("button", { name: "No thanks" }));
    const line = await screen.findByText("Could not save settings: disk full");
    expect(form()).not.toContainElement(line);
    expect(form()).toBeVisible();
  });

  test("Cancel closes a form opened from the settings at once and sends nothing; it comes back empty", async () => {
    const { shell } = await renderReadyPage(withSignup("skipped"));
    await userEvent.click(screen.getByRole("button", { name: /^Settings / }));
    const open = screen.getByRole("button", { name: "Sign up…" });
    await userEvent.click(open);
    await userEvent.fill(nameField(), "Ada");
    await userEvent.click(signUp());
    await waitFor(() => expect(messageOf("email")).not.toBeNull());

    await userEvent.click(within(form()).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("form")).toBeNull();
    await userEvent.click(open);
    expect(nameField()).toHaveValue("");
    expect(consentBox()).not.toBeChecked();
    expect(within(form()).queryAllByRole("alert")).toEqual([]);
    // Checking waits for the first attempt again.
    await userEvent.type(emailField(), "x");
    expect(messageOf("email")).toBeNull();
    expect(requests(shell)).toEqual([]);
    expect(shell.callsOf("sign_up")).toEqual([]);
  });

  test("a sign-up still pending when the form closes: its status still lands, its failure shows nowhere", async () => {
    const { shell } = await renderReadyPage(withSignup("skipped"));
    await userEvent.click(screen.getByRole("button", { name: /^Settings / }));
    const replies = shell.hold("sign_up", 2);

    for (const reply of replies) {
      await userEvent.click(screen.getByRole("button", { name: /^(Sign up|Change)…$/ }));
      await fillValid();
      await userEvent.click(signUp());
      await waitFor(() => expect(signUp()).toBeDisabled());
      await userEvent.click(within(form()).getByRole("button", { name: "Cancel" }));
      if (reply === replies[0]) {
        reply.reject(UNREACHABLE);
      } else {
        reply.resolve(withSignup("done"));
      }
    }
    expect(await screen.findByText("Product emails: signed up")).toBeVisible();
    expect(screen.queryByRole("form")).toBeNull();
    expect(screen.queryByText(UNREACHABLE)).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("Escape in a field or on the check box leaves the popover open", async () => {
    const { shell } = await invitation();
    nameField().focus();
    await userEvent.keyboard("{Escape}");
    consentBox().focus();
    await userEvent.keyboard("{Escape}");
    signUp().focus();
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(shell.callsOf("hide_popover")).toHaveLength(1));
  });
});
