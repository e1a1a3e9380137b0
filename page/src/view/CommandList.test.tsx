import { render, screen, within } from "@testing-library/react";
import { expect, test } from "vitest";
import type { CommandStatus } from "../data/types";
import { CommandList } from "./CommandList";

function command(id: number, name: string, cwd: string, elapsedSeconds: number): CommandStatus {
  return { id, name, cwd, pid: 100 + id, startedAt: 0, elapsedSeconds };
}

const renderList = (commands: CommandStatus[]) =>
  render(<CommandList commands={commands} />, {
    container: document.body.appendChild(
      Object.assign(document.createElement("div"), { style: "width: 270px" }),
    ),
  });

test("an empty list draws nothing at all", () => {
  const { container } = renderList([]);
  expect(container).toBeEmptyDOMElement();
});

test("each command shows its name, folder and elapsed time, in order", () => {
  renderList([
    command(4, "bun run dev", "~/src/site", 3599),
    command(7, "make -j8", "~", 3600),
    command(9, "cargo test", "/srv/build", 0),
  ]);
  const section = screen.getByRole("region", { name: "Commands" });
  expect(within(section).getByText("Keeping awake while running").tagName).toBe("P");
  const rows = within(section)
    .getAllByRole("listitem")
    .map((item) => item.textContent);
  expect(rows).toEqual([
    "bun run dev~/src/site59:59",
    "make -j8~1:00:00",
    "cargo test/srv/build0:00",
  ]);
});

test("items keep their identity when a command is appended", () => {
  const first = [command(1, "a", "~", 1), command(2, "b", "~", 2)];
  const { rerender } = renderList(first);
  const before = screen.getAllByRole("listitem");
  rerender(<CommandList commands={[...first, command(3, "c", "~", 3)]} />);
  const after = screen.getAllByRole("listitem");
  expect(after).toHaveLength(3);
  expect(after.slice(0, 2)).toEqual(before);
  expect(after[0]).toBe(before[0]);
  expect(after[1]).toBe(before[1]);
});

test("a long name and folder are cut with an ellipsis on one line; the time stays whole", () => {
  const long = "npx some-very-long-command --with --many --flags --that --never --end";
  renderList([command(1, long, "~/a/folder/nested/deep/inside/the/home/folder/of/the/user", 4000)]);
  const name = screen.getByText(long);
  const folder = screen.getByText(/^~\/a\/folder/);
  for (const line of [name, folder]) {
    expect(line.scrollWidth).toBeGreaterThan(line.clientWidth);
    expect(getComputedStyle(line).textOverflow).toBe("ellipsis");
    expect(getComputedStyle(line).whiteSpace).toBe("nowrap");
  }
  const time = screen.getByText("1:06:40");
  expect(time.scrollWidth).toBeLessThanOrEqual(time.clientWidth);
  expect(getComputedStyle(name).fontFamily).toMatch(/^ui-monospace/);
});
