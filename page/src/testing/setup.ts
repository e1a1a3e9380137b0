import "../styles.css";
import { onlineManager } from "@tanstack/react-query";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetVisibility } from "./visibility";

// A wait for what the page shows bounds a hang only: other suites share the
// machine, and a render may take longer than the library's second. Within the
// browser's 15 s per test.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
  // The online state is shared by every query cache of the page.
  onlineManager.setOnline(true);
  document.documentElement.removeAttribute("data-platform");
  resetVisibility();
});
