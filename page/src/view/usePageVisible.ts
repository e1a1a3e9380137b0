import { useSyncExternalStore } from "react";

function subscribe(onChange: () => void): () => void {
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
}

const isVisible = () => document.visibilityState === "visible";

// Whether anyone can see the page: the web view reports the document hidden
// while the popover's window is. A store's change renders synchronously, in
// the microtasks after the event, so what a show renders is in the document
// before its first frame is drawn.
export function usePageVisible(): boolean {
  return useSyncExternalStore(subscribe, isVisible);
}
