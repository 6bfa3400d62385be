#!/bin/sh
# Builds the INI benchmark (preset bench, Release, in build-bench/) and runs it once.
# Usage: bench/ini/run.sh
set -e
cd "$(dirname "$0")/../.."
scripts/setup-deps.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target zorv_ini_bench >/dev/null
exec build-bench/bin/zorv_ini_bench
