// The document's visibility as the web view reports it when the popover's
// window is hidden or shown: the state, then the event.
export function setVisibility(state: "hidden" | "visible"): void {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange", { bubbles: true }));
}

// Back to the browser's own answer.
export function resetVisibility(): void {
  delete (document as { visibilityState?: DocumentVisibilityState }).visibilityState;
}
