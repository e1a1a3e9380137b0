import { screen, waitFor } from "@testing-library/react";
import { expect, onTestFinished, test } from "vitest";
import { installFakeShell } from "./testing/fakeShell";
import { settle } from "./testing/timers";
import { setVisibility } from "./testing/visibility";
import { mountPage } from "./mount";

// Mounts the page as its script does, into a root element of the document.
function mountIntoRoot(): HTMLElement {
  const element = document.body.appendChild(
    Object.assign(document.createElement("div"), { id: "root" }),
  );
  const root = mountPage();
  onTestFinished(() => {
    root?.unmount();
    element.remove();
  });
  return element;
}

test("without a root element nothing is mounted and nothing is asked", () => {
  const shell = installFakeShell();
  const before = document.body.innerHTML;
  expect(mountPage()).toBeNull();
  expect(document.body.innerHTML).toBe(before);
  expect(shell.calls).toEqual([]);
});

test("the page mounts into the root element", async () => {
  installFakeShell();
  const element = mountIntoRoot();
  const main = await screen.findByRole("main", { name: "Wakelantern" });
  expect(element).toContainElement(main);
});

test("the status and the app's details are asked for at mount, once each", async () => {
  const shell = installFakeShell();
  const element = mountIntoRoot();
  // Before React has rendered anything.
  expect(element.childNodes).toHaveLength(0);
  expect(shell.calls.map((c) => c.cmd)).toEqual(["get_status", "app_info"]);
  await screen.findByRole("switch", { name: "Keep awake" });
  expect(shell.calls.filter((c) => c.cmd === "get_status" || c.cmd === "app_info")).toHaveLength(2);
});

test.each(["get_status", "app_info"] as const)(
  "a first %s that fails is not asked again at mount, only when the document becomes visible",
  async (cmd) => {
    const shell = installFakeShell();
    const answer = shell.on(cmd, () => {
      throw "not yet";
    });
    const element = mountIntoRoot();
    // The view is mounted once it follows the shell's events.
    await waitFor(() => expect(shell.subscribed("status")).toBe(1));
    await settle();
    expect(shell.callsOf(cmd)).toHaveLength(1);
    expect(element).toBeEmptyDOMElement();

    if (answer) shell.on(cmd, answer);
    setVisibility("hidden");
    setVisibility("visible");
    await screen.findByRole("main", { name: "Wakelantern" });
    expect(shell.callsOf(cmd)).toHaveLength(2);
  },
);
