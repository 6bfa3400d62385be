#!/usr/bin/env bash
# The whole suite, in this order:
#  1. the test build in build-test/ (Debug, AddressSanitizer and
#     UndefinedBehaviorSanitizer, warnings as errors, gcc line and branch
#     coverage) and every CTest test, then the coverage per folder (gcovr);
#  2. every fuzz target for ZORV_FUZZ_SECONDS (default 20) in build-fuzz/
#     (clang; scripts/fuzz.sh --all), ZORV_JOBS at a time;
#  3. the tests that run threads under ThreadSanitizer in build-tsan/.
# Extra arguments go to the ctest of step 1 and skip the other steps, e.g.
#   scripts/test.sh -R ini_test
# ZORV_JOBS sets the build, test and fuzz parallelism (default: every core).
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
start=$SECONDS
step() { echo "== $1 ($((SECONDS - start)) s)"; }

step "test build"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DZORV_SANITIZE=ON -DZORV_COVERAGE=ON -DZORV_BUILD_TESTS=ON
cmake --build build-test -j"$jobs"
# Counts of an earlier run would add to this one's.
find build-test -name '*.gcda' -delete
(cd build-test && ctest --output-on-failure -j"$jobs" "$@")
[ $# -eq 0 ] || exit 0
step "coverage"
scripts/coverage.sh build-test

step "fuzz targets, ${ZORV_FUZZ_SECONDS:-20} s each"
ZORV_JOBS=$jobs scripts/fuzz.sh --all "${ZORV_FUZZ_SECONDS:-20}"

step "ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
# A race report stops the process, so a host's report fails its request too.
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j"$jobs" -L threads)
step "done"
