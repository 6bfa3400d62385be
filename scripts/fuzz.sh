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
  began=$SECONDS
  if [ "$target" = --all ]; then
    echo "fuzz: building $(fuzz_targets | wc -l) targets in build-fuzz/"
    cmake --build build-fuzz -j"$jobs" --target fuzz_all >/dev/null
  else
    echo "fuzz: building $target in build-fuzz/"
    cmake --build build-fuzz -j"$jobs" --target "$target" >/dev/null
  fi
  echo "fuzz: built in $((SECONDS - began)) s"
fi

if [ "$target" = --all ]; then
  # One log and one exit status per target in build-fuzz/logs/; a line for
  # each target as it ends, and a failing target's finding at the end.
  rm -rf build-fuzz/logs
  mkdir -p build-fuzz/logs
  count=$(fuzz_targets | wc -l)
  echo "fuzz: $count targets, $seconds s each, $jobs at a time" \
    "(about $(( (count + jobs - 1) / jobs * seconds )) s)"
  run_one() {
    local rc=0 log=build-fuzz/logs/$1.log
    ZORV_FUZZ_BUILT=1 scripts/fuzz.sh "$1" "$seconds" >"$log" 2>&1 || rc=$?
    echo "$rc" >"build-fuzz/logs/$1.rc"
    if [ "$rc" = 0 ]; then
      echo "fuzz $1: $(grep -a -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}') runs, no finding"
    else
      echo "fuzz $1: FAILED (exit $rc), see $log"
    fi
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
    if [ "$(cat "build-fuzz/logs/$t.rc")" != 0 ]; then
      echo "fuzz $t: FAILED, see build-fuzz/logs/$t.log" >&2
      grep -a -A30 -m1 'ERROR:\|runtime error' "build-fuzz/logs/$t.log" | head -40 >&2 || true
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
