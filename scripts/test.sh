#!/usr/bin/env bash
# Builds the test build (Debug, AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors) in build-test/ and runs every test.
# Extra arguments go to ctest, e.g.  scripts/test.sh -R ini_test
# ZORV_JOBS sets the build and test parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
# The browser tests' npm packages, into tests/console/node_modules only.
if [ ! -d tests/console/node_modules/playwright-core ] ||
   [ tests/console/package-lock.json -nt tests/console/node_modules/.package-lock.json ]; then
  (cd tests/console && npm ci --no-audit --no-fund --loglevel=error)
fi
# The OpenAPI check's npm packages, into tests/openapi/node_modules only.
if [ ! -d tests/openapi/node_modules/@apidevtools/swagger-parser ] ||
   [ tests/openapi/package-lock.json -nt tests/openapi/node_modules/.package-lock.json ]; then
  (cd tests/openapi && npm ci --no-audit --no-fund --loglevel=error)
fi
jobs=${ZORV_JOBS:-$(nproc)}
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DZORV_SANITIZE=ON -DZORV_BUILD_TESTS=ON
cmake --build build-test -j"$jobs"
cd build-test
ctest --output-on-failure -j"$jobs" "$@"
