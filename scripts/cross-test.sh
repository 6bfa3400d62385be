#!/usr/bin/env bash
# The suite on a 32-bit or 64-bit ARM CPU, emulated on this machine:
#   scripts/cross-test.sh armhf|arm64 [--unit]
# cross-compiles the preset of that name (cmake/toolchains/) into
# build-<arch>/, runs every unit test through qemu-arm or qemu-aarch64
# (CMAKE_CROSSCOMPILING_EMULATOR), then the end-to-end tests against an
# emulated wshost (the Python side stays native; tests/e2e/harness.py reads
# ZORV_EMULATOR). --unit builds only the unit test programs (target
# unit_tests) and stops after them.
#
# Without qemu registered with binfmt_misc (package qemu-user-binfmt, which a
# container may not allow), a program that the host or a test starts directly
# (zorvrtcfg, wsadmin, zorvauth-user) cannot run, so only the end-to-end tests
# that start nothing but wshost run; with it, all of them.
# The packages come from scripts/setup-deps.sh --cross <arch> (as root; as
# another user it prints the command). ZORV_JOBS sets the parallelism
# (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: $0 armhf|arm64 [--unit]" >&2; exit 2; }
[ $# -ge 1 ] || usage
arch=$1
shift
case "$arch" in
  armhf) qemu=qemu-arm ;;
  arm64) qemu=qemu-aarch64 ;;
  *) usage ;;
esac
unit_only=0
for arg in "$@"; do
  case "$arg" in
    --unit) unit_only=1 ;;
    *) usage ;;
  esac
done
jobs=${ZORV_JOBS:-$(nproc)}

scripts/setup-deps.sh --cross "$arch"
cmake --preset "$arch" > /dev/null
if [ "$unit_only" = 1 ]; then
  cmake --build --preset "$arch" -j"$jobs" --target unit_tests
else
  cmake --build --preset "$arch" -j"$jobs"
fi

# The unit tests: every test but those of the whole tree (end-to-end, fleet,
# load, documents, layering, format), which need the build machine's tools.
ctest --preset "$arch" -j"$jobs" -LE '^(e2e|fleet|load|docs|layering|format)$'
[ "$unit_only" = 0 ] || exit 0

binfmt=/proc/sys/fs/binfmt_misc/$qemu
if [ -r "$binfmt" ] && head -n 1 "$binfmt" | grep -qx enabled; then
  ctest --preset "$arch" -j"$jobs" -L e2e
else
  echo "== $qemu is not registered with binfmt_misc: the end-to-end tests that start" \
    "only wshost"
  ctest --preset "$arch" -j"$jobs" \
    -R '^e2e_(test_(apikey|certs|crash_safety|host|host_floods|install|services|time)|console_bundle)$'
fi
