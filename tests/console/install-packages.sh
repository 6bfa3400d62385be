#!/bin/sh
# Installs the browser tests' npm packages into tests/console/node_modules
# (and nowhere else) when one is missing or they are older than
# package-lock.json.
set -e
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/axe-core ] ||
   [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
