#!/usr/bin/env bash
# Builds the popover page into page/dist: `npm ci` when the lock file changed,
# the type check and `vite build` when a source or a golden file of the
# contract (tests/contract, which the type check reads) changed, nothing
# otherwise.
# Every build kind (normal, asan, tsan) runs this and they share the output;
# the lock keeps two of them from building at the same time, and the new
# files replace the old ones only once they are whole.
set -euo pipefail
page=$(cd "$(dirname "$0")" && pwd)
cd "$page"
stamps=.build-stamps
mkdir -p "$stamps"
exec 9>"$stamps/lock"
flock 9

lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -d node_modules || "$(cat "$stamps/npm-ci" 2>/dev/null)" != "$lock_sum" ]]; then
  echo "page: installing the page's packages (npm ci)"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" >"$stamps/npm-ci"
fi

# Tests never change the output: the style sheet does not scan them either.
sources_sum=$(
  {
    find src -type f ! -name '*.test.ts' ! -name '*.test.tsx' -print0 | sort -z | xargs -0 sha256sum
    find ../tests/contract -type f -name '*.json' -print0 | sort -z | xargs -0 sha256sum
    sha256sum index.html files.json package-lock.json tsconfig.json vite.config.ts stored-size.mjs \
      mirror-contract.mjs
  } | sha256sum | cut -d' ' -f1
)
mapfile -t outputs < <(node -p 'Object.values(require("./files.json")).map((f) => "dist/" + f).join("\n")')
built=1
for f in "${outputs[@]}"; do [[ -f "$f" ]] || built=0; done
if ((built)) && [[ "$(cat "$stamps/vite-build" 2>/dev/null)" == "$sources_sum" ]]; then
  exit 0
fi

echo "page: building the page (tsc, vite build)"
node mirror-contract.mjs
node_modules/.bin/tsc --noEmit -p .
rm -rf dist.new dist.old
node_modules/.bin/vite build --outDir dist.new --emptyOutDir --logLevel warn
node stored-size.mjs dist.new
if [[ -d dist ]]; then mv dist dist.old; fi
mv dist.new dist
rm -rf dist.old
echo "$sources_sum" >"$stamps/vite-build"
