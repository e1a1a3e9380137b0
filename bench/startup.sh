#!/usr/bin/env bash
# Start-up of the command line: `wakelantern --version` against a trivial C
# program, median of many runs (hyperfine). The command line must stay within
# 3x of the C program; a binary that links GTK and WebKit takes about 60x.
# Usage: bash bench/startup.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/normal}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '#include <stdio.h>\nint main(void){puts("trivial 0.3.0");return 0;}\n' >"$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"

echo "== ldd $build/wakelantern"
ldd "$build/wakelantern"

hyperfine -N --warmup 30 --runs 500 --export-json "$work/r.json" \
  "$work/trivial" "$build/wakelantern --version" >/dev/null
/usr/bin/python3 - "$work/r.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
c, w = (x["median"] * 1000 for x in r)
ratio = w / c
print(f"trivial C: {c:.2f} ms   wakelantern --version: {w:.2f} ms   ratio {ratio:.2f} (bar: 3.0)")
sys.exit(0 if ratio <= 3.0 else 1)
PY
