#!/usr/bin/env bash
# A slow-head flood against wshost: 2,000 connections from 127.0.0.2, each
# sending one header byte every 5 s (and opened again when dropped), while a
# client on 127.0.0.1 sends GetServerTime on a new connection each time. The
# client must be served throughout with p99 under 100 ms; the script fails
# otherwise. Two rounds: the default limits (one address may hold 32
# connections), and the per-address limit lifted (--max-connections-per-address
# 4096 --max-connections 4096), where the 2,000 connections are held until the
# request-head deadline (10 s) closes them.
#
#   bench/slowloris/run.sh              Release build (preset bench) in build-bench/, then measure
#   BUILD_DIR=build bench/slowloris/run.sh   use an existing build instead
#   ATTACKERS=2000 DRIP=5 SECONDS=30 LIMIT_MS=100 ...
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/setup-deps.sh --bench
build_dir=${BUILD_DIR:-build-bench}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j"${JOBS:-$(nproc)}" >/dev/null
fi

work=$(mktemp -d)
host_pid=""
stop_host() {
  if [ -n "$host_pid" ]; then kill -TERM "$host_pid" 2>/dev/null || true; wait "$host_pid" || true; fi
  host_pid=""
}
cleanup() { stop_host; rm -rf -- "$work"; }
trap cleanup EXIT

(umask 077 && head -c 18 /dev/urandom | base64 > "$work/password")
scripts/make-sysroot.sh "$work/root" --build "$build_dir" --admin-password-file "$work/password" >/dev/null

status=0
round() {
  local name=$1
  shift
  rm -f "$work/port"
  # Anonymous, so that the figures show connection handling, not PBKDF2.
  "$build_dir/bin/wshost" --sysroot "$work/root" --listen 127.0.0.1:0 --port-file "$work/port" \
    --allow-anonymous --threads 4 "$@" 2>"$work/$name.log" >/dev/null &
  host_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  echo "== $name: wshost $*"
  python3 bench/slowloris/bench_slowloris.py "$(cat "$work/port")" || status=1
  echo "wshost closed $(grep -o 'closing [0-9]*' "$work/$name.log" | awk '{n += $2} END {print n + 0}')" \
       "connection(s) at the head deadline; $(grep -c 'connection limit' "$work/$name.log" || true)" \
       "limit refusals logged (rate-limited log)"
  stop_host
}
round defaults
round lifted --max-connections-per-address 4096 --max-connections 4096
exit "$status"
