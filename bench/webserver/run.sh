#!/bin/sh
# Builds the web server configuration benchmark in Release mode and runs it once.
# Usage: bench/webserver/run.sh [BUILD_DIR]   (default: build-bench beside this repo's root)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORV_BUILD_BENCH=ON -DZORV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target ws_webserver_bench >/dev/null
exec "$build/bin/ws_webserver_bench"
