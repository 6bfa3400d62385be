#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs one of them.
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   scripts/fuzz.sh --list
# The corpus grows in corpus/TARGET/ (not kept in the repository; the seeds in
# fuzz/<folder>/seeds/<name>/ are); a crashing input is written to
# corpus/TARGET-crash-<hash> and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/builds.sh
if [ "${1:-}" = --list ]; then fuzz_targets; exit 0; fi
[ $# -ge 2 ] || { echo "usage: $0 TARGET SECONDS [libFuzzer options...] | --list" >&2; exit 2; }
target=$1 seconds=$2
shift 2
seeds=$(fuzz_seeds "$target")
[ -d "$seeds" ] || { echo "no such fuzz target: $target (see $0 --list)" >&2; exit 2; }
if [ -z "${ZORV_FUZZ_BUILT:-}" ]; then
  scripts/setup-deps.sh
  dir=$(configure_build fuzz)
  cmake --build "$dir" -j"${JOBS:-8}" --target "$target" >/dev/null
fi
mkdir -p "corpus/$target"
exec build-fuzz/bin/"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="corpus/$target-" "$@" "corpus/$target" "$seeds"
