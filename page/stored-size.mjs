// Prints the size of the three page files (files.json) as the program stores
// them (one brotli stream each, quality 11, a 22-bit window) and fails when
// they exceed the budget. Usage: node stored-size.mjs <dist folder>
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const FILES = Object.values(
  JSON.parse(readFileSync(new URL("files.json", import.meta.url), "utf8")),
);
const BUDGET = 143_792;

const dist = process.argv[2] ?? "dist";
const rows = FILES.map((file) => {
  const data = readFileSync(join(dist, file));
  const stored = brotliCompressSync(data, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_SIZE_HINT]: data.length,
    },
  }).length;
  return { file, raw: data.length, stored };
});
const total = rows.reduce((sum, row) => sum + row.stored, 0);
const n = (value) => value.toLocaleString("en-US");
for (const row of rows) console.log(`page: ${row.file}: ${n(row.raw)} bytes, stored ${n(row.stored)}`);
console.log(`page: stored ${n(total)} bytes in all, budget ${n(BUDGET)}`);
if (total > BUDGET) {
  console.error(`page: the stored page files exceed the budget by ${n(total - BUDGET)} bytes`);
  process.exit(1);
}
