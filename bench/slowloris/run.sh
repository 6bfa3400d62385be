#!/usr/bin/env bash
# Slow-request floods against wshost while a client on 127.0.0.1 sends
# GetServerTime on a new connection each time (bench_slowloris.py). Three
# rounds:
#   one-address      2,000 connections from 127.0.0.2, each sending one header
#                    byte every 5 s (and opened again when dropped), default
#                    limits (one address may hold 32 connections); the client
#                    must be served throughout with p99 under 100 ms.
#   one-address-lifted  the same with the per-address limit lifted
#                    (--max-connections-per-address 4096 --max-connections
#                    4096): the 2,000 are held until the request-head deadline
#                    (10 s) closes them; same verdict.
#   distributed      1,100 connections from 40 addresses in 127/8 (each under
#                    the per-address limit, together past the total of 1,024),
#                    half trickling a head and half a body, default limits: the
#                    host must answer every attempt of the client (503 while
#                    the flood holds every connection) and serve it within 1 s
#                    once the flood stops. The client's p99, failures and 503s
#                    are printed for each round.
#
#   bench/slowloris/run.sh              Release build (preset bench) in build-bench/, then measure
#   BUILD_DIR=build bench/slowloris/run.sh   use an existing build instead
#   DRIP=5 SECONDS=30 LIMIT_MS=100 ...  (ATTACKERS, SOURCES and BODY_SHARE are set per round)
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
# The connections the host's log says it refused at the total limit
# ($1 = total) or at the per-address one.
refusals() {
  local pattern='[0-9]* from an address at its limit of [0-9]* (--max-connections-per-address)'
  [ "$1" = total ] && pattern='[0-9]* at the limit of [0-9]* open connections (--max-connections)'
  grep -o "$pattern" "$work/$name.log" | awk '{n += $1} END {print n + 0}'
}
round() {
  local name=$1
  shift
  local attack=()
  while [ "$1" != "--" ]; do attack+=("$1"); shift; done
  shift
  rm -f "$work/port"
  # Anonymous, so that the figures show connection handling, not PBKDF2.
  "$build_dir/bin/wshost" --sysroot "$work/root" --listen 127.0.0.1:0 --port-file "$work/port" \
    --allow-anonymous --threads 4 "$@" 2>"$work/$name.log" >/dev/null &
  host_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  echo "== $name: ${attack[*]}; wshost $*"
  env "${attack[@]}" python3 bench/slowloris/bench_slowloris.py "$(cat "$work/port")" || status=1
  echo "wshost closed $(grep -o 'closing [0-9]*' "$work/$name.log" | awk '{n += $2} END {print n + 0}')" \
       "connection(s) at a head or body deadline; refused $(refusals total)" \
       "at the total connection limit and $(refusals address)" \
       "at the per-address one"
  stop_host
}
round one-address ATTACKERS=2000 SOURCES=1 BODY_SHARE=0 --
round one-address-lifted ATTACKERS=2000 SOURCES=1 BODY_SHARE=0 -- \
  --max-connections-per-address 4096 --max-connections 4096
round distributed ATTACKERS=1100 SOURCES=40 BODY_SHARE=0.5 --
exit "$status"
