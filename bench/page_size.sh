#!/usr/bin/env bash
# The stored size of the page files: each of the three files compressed as
# the program stores it (brotli, quality 11, 22-bit window). The budget is
# 143,792 bytes for the three together; the script fails above it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/page/build.sh"
node "$root/page/stored-size.mjs" "$root/page/dist"
