import { readFileSync } from "node:fs";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

// The program embeds exactly three files (files.json names them) and
// index.html names the two assets, so the names are fixed rather than
// content hashes.
const FILES: { document: string; script: string; styleSheet: string } = JSON.parse(
  readFileSync(new URL("files.json", import.meta.url), "utf8"),
);

// `npm run dev`: the page in a browser, against a simulated shell that is
// installed before the page's own script runs.
function devShell(): Plugin {
  return {
    name: "wakelantern-dev-shell",
    apply: "serve",
    transformIndexHtml: {
      order: "pre",
      handler: (html) =>
        html.replace(
          '<script type="module" src="/src/main.tsx">',
          '<script type="module" src="/src/dev/devShell.ts"></script>\n\t\t$&',
        ),
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), devShell()],
  cacheDir: process.env.WL_PAGE_VITE_CACHE || "node_modules/.vite",
  build: {
    target: "es2022",
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: FILES.script,
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css"))
            ? FILES.styleSheet
            : "assets/[name]-[hash][extname]",
      },
    },
  },
});
