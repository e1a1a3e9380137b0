#!/usr/bin/env bash
# The sign-up form's address rule on texts made to make a backtracking
# matcher work hard, from 1,000 to 4,000,000 characters: the time per
# character must stay flat (linear time). The form only ever gives it 254
# characters; this shows there is no input on which it blows up.
# Usage: bash bench/page_address_rule.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/page"
[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
node --input-type=module - <<'JS'
import { runnerImport } from "vite";

const { module } = await runnerImport("./src/view/signup.ts", { configFile: false, logLevel: "silent" });
const rule = module.ADDRESS_RULE;

const shapes = {
  "letters, no at sign": (n) => "a".repeat(n),
  "dotted local part, bad end": (n) => "a.".repeat(n / 2) + "!",
  "apostrophes before the at sign": (n) => "a'".repeat(n / 2) + "@example.org",
  "many labels, digit at the end": (n) => "a@" + "a.".repeat(n / 2) + "1",
  "hyphens, no top-level label": (n) => "a@" + "a-".repeat(n / 2) + ".c",
  "one long label, no dot": (n) => "a@" + "a".repeat(n),
};

// The best of several runs, per character: the machine's other work only
// ever adds time.
function nsPerChar(text) {
  let best = Infinity;
  for (let run = 0; run < 5; run++) {
    const start = process.hrtime.bigint();
    if (rule.test(text)) throw new Error("an adversarial text matched");
    best = Math.min(best, Number(process.hrtime.bigint() - start));
  }
  return best / text.length;
}

// Linear time means a flat cost per character. From 1k to 4M characters a
// quadratic matcher would cost 4,000 times as much per character; the bar
// leaves room for the caches and for a busy machine.
const SIZES = [1_000, 10_000, 100_000, 1_000_000, 4_000_000];
let worst = 0;
for (const [name, make] of Object.entries(shapes)) {
  const row = SIZES.map((n) => nsPerChar(make(n)));
  const spread = Math.max(...row) / Math.min(...row);
  worst = Math.max(worst, spread);
  console.log(
    `${name.padEnd(32)} ns per character at 1k/10k/100k/1M/4M: ` +
      `${row.map((v) => v.toFixed(1).padStart(5)).join(" ")}  (spread ${spread.toFixed(1)}x)`,
  );
}
console.log(`worst spread of the cost per character: ${worst.toFixed(1)}x (bar: 5x)`);
process.exit(worst <= 5 ? 0 : 1);
JS
