#!/usr/bin/env bash
# The whole suite, in this order:
#  0. the packages: the Debian packages (scripts/setup-deps.sh) and the npm
#     packages of the browser tests and of the OpenAPI check;
#  1. the test build (preset "test": Debug, AddressSanitizer and
#     UndefinedBehaviorSanitizer, warnings as errors, gcc line and branch
#     coverage) in build-test/, every CTest test, then the coverage per folder
#     (scripts/coverage.sh, gcovr);
#  2. every fuzz target for ZORV_FUZZ_SECONDS (default 20) in build-fuzz/
#     (preset "fuzz", clang; scripts/fuzz.sh --all), ZORV_JOBS at a time;
#  3. the tests labelled "threads" under ThreadSanitizer (preset "tsan") in
#     build-tsan/;
#  4. the unit tests on a 32-bit ARM CPU: the armhf preset's unit test
#     programs, cross-compiled into build-armhf/ and run under qemu-arm
#     (scripts/cross-test.sh armhf --unit).
# Every step runs even when one before it failed (but for the packages: without
# them nothing builds); a table of the steps, their times and results ends the
# output, and the exit status is 1 when any step failed.
# Extra arguments go to the ctest of step 1 and skip the other steps, e.g.
#   scripts/test.sh -R ini_IniText_test   or   scripts/test.sh -L certs
# ZORV_JOBS sets the build, test and fuzz parallelism (default: every core).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${ZORV_JOBS:-$(nproc)}
fuzz_seconds=${ZORV_FUZZ_SECONDS:-20}
steps=()

# step NAME COMMAND...: runs the command as one step and records its time and
# result.
step() {
  local name=$1 began=$SECONDS result=passed
  shift
  echo "== $name"
  "$@" || result=failed
  steps+=("$name|$((SECONDS - began))|$result")
  echo "== $name: $result in $((SECONDS - began)) s"
}

summary() {
  local row name seconds result total=0 failed=0
  echo
  printf '%-34s %8s  %s\n' step time result
  for row in "${steps[@]}"; do
    IFS='|' read -r name seconds result <<<"$row"
    printf '%-34s %6d s  %s\n' "$name" "$seconds" "$result"
    total=$((total + seconds))
    [ "$result" = passed ] || failed=$((failed + 1))
  done
  printf '%-34s %6d s  %s\n' all "$total" "$([ "$failed" = 0 ] && echo passed || echo "$failed failed")"
  # The CTest counts of step 1, as the last line.
  if [ -f build-test/ctest.log ]; then
    sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\)$/\2 \1/p' \
      build-test/ctest.log | tail -1 | { read -r all bad && echo "ctest: $((all - bad)) passed, $bad failed"; }
  fi
  [ "$failed" = 0 ]
}

packages() {
  scripts/setup-deps.sh --cross armhf &&
    tests/console/install-packages.sh &&
    tests/openapi/install-packages.sh
}

test_build() {
  cmake --preset test && cmake --build --preset test -j"$jobs"
}

unit_tests() {
  mkdir -p build-test
  rm -f build-test/ctest.log
  # Counts of an earlier run would add to this one's.
  find build-test -name '*.gcda' -delete 2>/dev/null
  ctest --preset test -j"$jobs" "$@" 2>&1 | tee build-test/ctest.log
}

tsan() {
  cmake --preset tsan >/dev/null && cmake --build --preset tsan -j"$jobs" &&
    # A race report stops the process, so a host's report fails its request too.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan -j"$jobs" -L threads
}

step packages packages
if [ "${steps[0]##*|}" != passed ]; then
  summary
  exit 1
fi
step "test build" test_build
step tests unit_tests "$@"
if [ $# -eq 0 ]; then
  step coverage scripts/coverage.sh
  step "fuzz targets, $fuzz_seconds s each" env ZORV_JOBS="$jobs" scripts/fuzz.sh --all "$fuzz_seconds"
  step ThreadSanitizer tsan
  step "armhf unit tests (qemu-arm)" env ZORV_JOBS="$jobs" scripts/cross-test.sh armhf --unit
fi
summary
