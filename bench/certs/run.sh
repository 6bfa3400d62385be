#!/usr/bin/env bash
# Export and import of an 8 MiB certificate store through wshost, against
#   tar -c | gzip -6 | openssl enc -aes-192-cbc -pbkdf2 -iter 1000
# and the reverse on the same files in the same run, plus the host's peak
# memory during an import. See README.md.
#
#   bench/certs/run.sh                  Release build (preset bench) in build-bench/, then measure
#   BUILD_DIR=build bench/certs/run.sh  use an existing build instead
#   ROUNDS=5 STORE_MIB=8 ...            alternations, store size
#   bench/certs/run.sh --tsv FILE       also write the medians to FILE
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/setup-deps.sh --bench
build_dir=${BUILD_DIR:-build-bench}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j"${JOBS:-2}" --target wshost ws_sysadmin zorvauth zorvauth-user zorvrtcfg >/dev/null
fi
for tool in tar gzip pigz openssl sync; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }; done
exec /usr/bin/python3 bench/certs/bench_certs.py --build "$(cd "$build_dir" && pwd)" \
  --rounds "${ROUNDS:-5}" --store-mib "${STORE_MIB:-8}" --large-mib "${LARGE_MIB:-64}" "$@"
