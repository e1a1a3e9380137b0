import "../styles.css";
import { onlineManager } from "@tanstack/react-query";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetVisibility } from "./visibility";

afterEach(() => {
  cleanup();
  // The online state is shared by every query cache of the page.
  onlineManager.setOnline(true);
  document.documentElement.removeAttribute("data-platform");
  resetVisibility();
});
