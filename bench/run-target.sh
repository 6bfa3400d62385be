#!/bin/sh
# Builds one benchmark target in Release mode and runs it once.
# Usage: bench/run-target.sh TARGET [BUILD_DIR] [ARGS...]
#   (BUILD_DIR default: build-bench beside this repo's root)
set -e
target=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
[ $# -gt 0 ] && shift
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORV_BUILD_BENCH=ON -DZORV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target "$target" >/dev/null
exec "$build/bin/$target" "$@"
