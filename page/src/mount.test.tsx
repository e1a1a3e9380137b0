import { screen } from "@testing-library/react";
import { expect, onTestFinished, test } from "vitest";
import { installFakeShell } from "./testing/fakeShell";
import { mountPage } from "./mount";

test("without a root element nothing is mounted and nothing is asked", () => {
  const shell = installFakeShell();
  const before = document.body.innerHTML;
  expect(mountPage()).toBeNull();
  expect(document.body.innerHTML).toBe(before);
  expect(shell.calls).toEqual([]);
});

test("the page mounts into the root element", async () => {
  installFakeShell();
  const element = document.body.appendChild(
    Object.assign(document.createElement("div"), { id: "root" }),
  );
  const root = mountPage();
  onTestFinished(() => {
    root?.unmount();
    element.remove();
  });
  const main = await screen.findByRole("main", { name: "Wakelantern" });
  expect(element).toContainElement(main);
});

test("the status and the app's details are asked for at mount, once each", async () => {
  const shell = installFakeShell();
  const element = document.body.appendChild(
    Object.assign(document.createElement("div"), { id: "root" }),
  );
  const root = mountPage();
  onTestFinished(() => {
    root?.unmount();
    element.remove();
  });
  // Before React has rendered anything.
  expect(element.childNodes).toHaveLength(0);
  expect(shell.calls.map((c) => c.cmd)).toEqual(["get_status", "app_info"]);
  await screen.findByRole("switch", { name: "Keep awake" });
  expect(shell.calls.filter((c) => c.cmd === "get_status" || c.cmd === "app_info")).toHaveLength(2);
});
