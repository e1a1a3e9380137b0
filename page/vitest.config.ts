import { playwright } from "@vitest/browser-playwright";
import type { BrowserCommand } from "vitest/node";
import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

// Debian's Chromium: playwright cannot download its own browsers here.
const chromium = process.env.WL_CHROMIUM || "/usr/bin/chromium";
const chromiumArgs = [
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];
// Chromium refuses to start its sandbox as root (CI runs as root).
if (process.getuid?.() === 0) chromiumArgs.push("--no-sandbox");

const screenshots = Boolean(process.env.WL_PAGE_SCREENSHOTS);

// Switches the page between the light and the dark system scheme.
const setColorScheme: BrowserCommand<["light" | "dark"]> = async (context, scheme) => {
  if (!("page" in context)) throw new Error("needs the playwright provider");
  await (context as unknown as { page: import("playwright").Page }).page.emulateMedia({
    colorScheme: scheme,
  });
};

export default mergeConfig(
  viteConfig,
  defineConfig({
    // Bundled before the first test runs: a dependency found halfway through
    // reloads the browser under a running test.
    optimizeDeps: {
      include: [
        "@base-ui/react/button",
        "@base-ui/react/collapsible",
        "@base-ui/react/progress",
        "@base-ui/react/switch",
        "@base-ui/react/toggle",
        "@hookform/resolvers/zod",
        "@tanstack/react-query",
        "@testing-library/react",
        "class-variance-authority",
        "clsx",
        "date-fns",
        "react",
        "react-dom",
        "react-dom/client",
        "react-hook-form",
        "react-hotkeys-hook",
        "react/jsx-dev-runtime",
        "react/jsx-runtime",
        "tailwind-merge",
        "zod/mini",
      ],
    },
    test: {
      // `npm run screenshots` draws the popover's states instead.
      include: screenshots ? ["src/**/*.shot.tsx"] : ["src/**/*.test.{ts,tsx}"],
      setupFiles: ["src/testing/setup.ts"],
      browser: {
        enabled: true,
        headless: true,
        provider: playwright({
          launchOptions: { executablePath: chromium, args: chromiumArgs },
          // Away from UTC and from US English, so that a formatter that
          // follows either shows in the tests.
          contextOptions: { timezoneId: "Asia/Kolkata", locale: "de-DE" },
        }),
        instances: [{ browser: "chromium" }],
        // Other test suites run on this machine at the same time: a port in
        // use moves the server to the next free one.
        api: { strictPort: false },
        // Taller than the largest popover for the tests; within the headless
        // window for the screenshots, which would be scaled down otherwise.
        viewport: { width: 400, height: screenshots ? 700 : 900 },
        screenshotFailures: false,
        commands: { setColorScheme },
      },
    },
  }),
);
