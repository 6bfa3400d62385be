#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs them.
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]   one target
#   scripts/fuzz.sh --all SECONDS                          every target, ZORV_JOBS at a time
#   scripts/fuzz.sh --list
# The corpus grows in corpus/TARGET/ (not kept in the repository; the seeds in
# fuzz/<folder>/seeds/<name>/ are). A crashing input is written to
# corpus/TARGET-crash-<hash> and the script fails; turn it into a unit test.
# ZORV_FUZZ_BUILT=1 skips the build.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/builds.sh
if [ "${1:-}" = --list ]; then fuzz_targets; exit 0; fi
[ $# -ge 2 ] || { echo "usage: $0 TARGET SECONDS [libFuzzer options...] | --all SECONDS | --list" >&2; exit 2; }
target=$1 seconds=$2
shift 2
jobs=${ZORV_JOBS:-$(nproc)}

if [ -z "${ZORV_FUZZ_BUILT:-}" ]; then
  scripts/setup-deps.sh
  configure_build fuzz >/dev/null
  if [ "$target" = --all ]; then
    cmake --build build-fuzz -j"$jobs" --target fuzz_all >/dev/null
  else
    cmake --build build-fuzz -j"$jobs" --target "$target" >/dev/null
  fi
fi

if [ "$target" = --all ]; then
  # One log and one exit status per target in build-fuzz/logs/; a failing
  # target's finding is shown.
  rm -rf build-fuzz/logs
  mkdir -p build-fuzz/logs
  run_one() {
    local rc=0
    ZORV_FUZZ_BUILT=1 scripts/fuzz.sh "$1" "$seconds" >"build-fuzz/logs/$1.log" 2>&1 || rc=$?
    echo "$rc" >"build-fuzz/logs/$1.rc"
  }
  running=0
  for t in $(fuzz_targets); do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    run_one "$t" &
    running=$((running + 1))
  done
  wait
  failed=0
  for t in $(fuzz_targets); do
    log=build-fuzz/logs/$t.log
    if [ "$(cat "build-fuzz/logs/$t.rc")" = 0 ]; then
      echo "fuzz $t: $(grep -a -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}') runs, no finding"
    else
      echo "fuzz $t: FAILED, see $log" >&2
      grep -a -A30 -m1 'ERROR:\|runtime error' "$log" | head -40 >&2 || true
      failed=1
    fi
  done
  exit "$failed"
fi

seeds=$(fuzz_seeds "$target")
[ -d "$seeds" ] || { echo "no such fuzz target: $target (see $0 --list)" >&2; exit 2; }
mkdir -p "corpus/$target"
# Stack traces for UndefinedBehaviorSanitizer findings too.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
exec build-fuzz/bin/"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="corpus/$target-" "$@" "corpus/$target" "$seeds"
