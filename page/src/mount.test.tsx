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
  const element = document.body.appendChild(Object.assign(document.createElement("div"), { id: "root" }));
  const root = mountPage();
  onTestFinished(() => {
    root?.unmount();
    element.remove();
  });
  const main = await screen.findByRole("main", { name: "Wakelantern" });
  expect(element).toContainElement(main);
});
