#!/usr/bin/env bash
# The whole suite, in this order:
#  1. the test build (preset "test": Debug, AddressSanitizer and
#     UndefinedBehaviorSanitizer, warnings as errors, here also gcc line and
#     branch coverage) in build-test/ and every CTest test, then the coverage
#     per folder (gcovr);
#  2. every fuzz target for ZORV_FUZZ_SECONDS (default 20) in build-fuzz/
#     (preset "fuzz", clang; scripts/fuzz.sh --all), ZORV_JOBS at a time;
#  3. the tests labelled "threads" under ThreadSanitizer (preset "tsan") in
#     build-tsan/.
# Extra arguments go to the ctest of step 1 and skip the other steps, e.g.
#   scripts/test.sh -R ini_IniText_test   or   scripts/test.sh -L certs
# ZORV_JOBS sets the build, test and fuzz parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
# The browser tests' npm packages, into tests/console/node_modules only.
tests/console/install-packages.sh
tests/openapi/install-packages.sh
jobs=${ZORV_JOBS:-$(nproc)}
start=$SECONDS
step() { echo "== $1 ($((SECONDS - start)) s)"; }

step "test build"
# One build for the tests and their coverage.
cmake --preset test -DZORV_COVERAGE=ON
cmake --build --preset test -j"$jobs"
# Counts of an earlier run would add to this one's.
find build-test -name '*.gcda' -delete
ctest --preset test -j"$jobs" "$@"
[ $# -eq 0 ] || exit 0
step "coverage"
scripts/coverage.sh build-test

step "fuzz targets, ${ZORV_FUZZ_SECONDS:-20} s each"
ZORV_JOBS=$jobs scripts/fuzz.sh --all "${ZORV_FUZZ_SECONDS:-20}"

step "ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
# A race report stops the process, so a host's report fails its request too.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan -j"$jobs" -L threads
step "done"
