#!/usr/bin/env bash
# The Ansible collection against a simulated fleet: N wshost processes on
# loopback (default 100, half of them HTTPS), ansible-playbook with forks 25.
# Reports the seconds to add a virtual host to every controller and to back
# up every store, the cost per host, and what that cost is made of: Ansible's
# own per-task cost (a no-op task on every host) against wsadmin's calls.
#
#   bench/fleet/run.sh                  Release build in build-bench/, then measure
#   BUILD_DIR=build bench/fleet/run.sh  use an existing build
#   CONTROLLERS=40 FORKS=10 ...         fleet size and Ansible forks
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup-deps.sh --bench
build_dir=${BUILD_DIR:-build-bench}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZORV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" >/dev/null
fi
ZORV_BUILD_DIR=$(realpath "$build_dir") ZORV_SOURCE_DIR=$(pwd) \
  exec /usr/bin/python3 bench/fleet/run.py
