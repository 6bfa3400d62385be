#!/bin/sh
# Builds one benchmark target (preset bench: Release with the benchmarks) and
# runs it once.
# Usage: bench/run-target.sh TARGET [BUILD_DIR] [ARGS...]
#   (BUILD_DIR default: build-bench beside this repo's root)
set -e
target=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
[ $# -gt 0 ] && shift
cd "$root"
scripts/setup-deps.sh --bench
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j2 --target "$target" >/dev/null
exec "$build/bin/$target" "$@"
