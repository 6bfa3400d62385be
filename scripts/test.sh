#!/usr/bin/env bash
# Builds the test build (preset "test": Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors) in build-test/ and runs
# every test. Extra arguments go to ctest, e.g.  scripts/test.sh -R ini_IniText_test
# or  scripts/test.sh -L certs
# ZORV_JOBS sets the build and test parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
# The browser tests' npm packages, into tests/console/node_modules only.
tests/console/install-packages.sh
jobs=${ZORV_JOBS:-$(nproc)}
cmake --preset test
cmake --build --preset test -j"$jobs"
ctest --preset test -j"$jobs" "$@"
