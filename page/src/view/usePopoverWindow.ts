import { useHotkeys } from "react-hotkeys-hook";
import { hidePopover, resizePopover } from "../data/commands";

const ignore = () => {};

// Tells the shell the rendered height of `main` so the window fits the page;
// ResizeObserver reports once when observation starts and then at most once
// per frame. A ref callback: observation ends when the element goes away.
function observeHeight(main: HTMLElement | null) {
  if (!main) return;
  const observer = new ResizeObserver((entries) => {
    const entry = entries[entries.length - 1];
    const height = entry?.borderBoxSize?.[0]?.blockSize ?? main.getBoundingClientRect().height;
    resizePopover(Math.ceil(height)).catch(ignore);
  });
  observer.observe(main, { box: "border-box" });
  return () => observer.disconnect();
}

// The popover's window as the page sees it: Escape anywhere in the page hides
// it (not from a text field, and not while the hot-key recorder takes the
// key), and the returned ref keeps the window as tall as the element it is
// given.
export function usePopoverWindow(): (main: HTMLElement | null) => (() => void) | undefined {
  useHotkeys("escape", () => {
    hidePopover().catch(ignore);
  });
  return observeHeight;
}
