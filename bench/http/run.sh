#!/usr/bin/env bash
# Requests per second of SysAdmin's GetServerTime through wshost against the
# host's own trivial route (a 404 for an unknown service), measured in the
# same run with wrk over loopback (4 connections). The plug-in's dispatch
# (everything between the host's routing and its reply) must cost less than
# 10% of the host's throughput; the script fails otherwise.
#
#   bench/http/run.sh              Release build in build-bench/, then measure
#   BUILD_DIR=build bench/http/run.sh   use an existing build instead
#   DURATION=10s ROUNDS=3 ...      length of each wrk run, alternations
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$(pwd)

scripts/setup-deps.sh --bench
build_dir=${BUILD_DIR:-build-bench}
duration=${DURATION:-10s}
rounds=${ROUNDS:-3}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZORV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" >/dev/null
fi

work=$(mktemp -d)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill -TERM "$host_pid" 2>/dev/null || true; wait "$host_pid" || true; fi
  rm -rf -- "$work"
}
trap cleanup EXIT

(umask 077 && head -c 18 /dev/urandom | base64 > "$work/password")
scripts/make-sysroot.sh "$work/root" --build "$build_dir" --admin-password-file "$work/password" >/dev/null
# Anonymous, so that the figures show dispatch and not password hashing.
"$build_dir/bin/wshost" --sysroot "$work/root" --listen 127.0.0.1:0 --port-file "$work/port" \
  --allow-anonymous --threads 4 2>/dev/null >/dev/null &
host_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
base=http://127.0.0.1:$port

# Sanity: the routes answer what we think they answer.
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/NoSuchService/x")" = 404 ]
curl -s "$base/SysAdmin/GetServerTime" | grep -q '"ServerTime":'

rps() {
  wrk -t2 -c4 -d"$duration" "$1" | awk '/^Requests\/sec:/ {print $2}'
}

route_total=0
plugin_total=0
for round in $(seq "$rounds"); do
  r=$(rps "$base/NoSuchService/x")
  p=$(rps "$base/SysAdmin/GetServerTime")
  echo "round $round: 404 route $r req/s, GetServerTime $p req/s"
  route_total=$(awk -v a="$route_total" -v b="$r" 'BEGIN {print a + b}')
  plugin_total=$(awk -v a="$plugin_total" -v b="$p" 'BEGIN {print a + b}')
done

awk -v r="$route_total" -v p="$plugin_total" -v n="$rounds" 'BEGIN {
  cost = (1 - p / r) * 100
  printf "mean: 404 route %.0f req/s, GetServerTime %.0f req/s, dispatch cost %.1f%% (limit 10%%)\n",
         r / n, p / n, cost
  exit cost < 10 ? 0 : 1
}'
