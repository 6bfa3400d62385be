#!/usr/bin/env bash
# Builds the test build (Debug, AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors) in build-test/ and runs every test.
# Extra arguments go to ctest, e.g.  scripts/test.sh -R ini_test
# ZORV_JOBS sets the build and test parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
jobs=${ZORV_JOBS:-$(nproc)}
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DZORV_SANITIZE=ON -DZORV_BUILD_TESTS=ON
cmake --build build-test -j"$jobs"
cd build-test
ctest --output-on-failure -j"$jobs" "$@"
