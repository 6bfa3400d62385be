#!/usr/bin/env bash
# Sustained load through wshost (bench/load/load.py): 32 authenticated
# connections for 30 seconds mixing every read command with configuration
# posts, then the checks and the latency per command.
#   bench/load/run.sh                 Release build in build-bench/, then the run
#   BUILD_DIR=build bench/load/run.sh use an existing build
#   SECONDS_=5 CONNECTIONS=32 ...     length and connections
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup-deps.sh
build_dir=${BUILD_DIR:-build-bench}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZORV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" >/dev/null
fi
ZORV_BUILD_DIR=$(cd "$build_dir" && pwd) exec python3 bench/load/load.py "${SECONDS_:-30}" "${CONNECTIONS:-32}"
