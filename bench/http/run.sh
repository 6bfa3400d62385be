#!/usr/bin/env bash
# Requests per second of SysAdmin's GetServerTime through wshost against the
# host's own trivial route (a 404 for an unknown service), measured in the
# same run with wrk over loopback (4 connections). The plug-in's dispatch
# (everything between the host's routing and its reply) must cost less than
# 10% of the host's throughput; the script fails otherwise.
#
#   bench/http/run.sh              Release build (preset bench) in build-bench/, then measure
#   BUILD_DIR=build bench/http/run.sh   use an existing build instead
#   DURATION=2s ROUNDS=15 ...      length of each wrk run, number of rounds
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$(pwd)

scripts/setup-deps.sh --bench
build_dir=${BUILD_DIR:-build-bench}
duration=${DURATION:-2s}
rounds=${ROUNDS:-15}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j"${JOBS:-$(nproc)}" >/dev/null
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

# wshost's CPU time (user + system, clock ticks) so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$host_pid/stat"; }
ticks_per_second=$(getconf CLK_TCK)

# One wrk run (4 connections): prints "requests/s CPU-microseconds/request".
measure() {
  local before after out
  before=$(cpu_ticks)
  out=$(wrk -t2 -c4 -d"$duration" "$1")
  after=$(cpu_ticks)
  awk -v b="$before" -v a="$after" -v hz="$ticks_per_second" '
    /requests in/ {n = $1}
    /^Requests\/sec:/ {r = $2}
    END {printf "%s %.2f\n", r, (a - b) * 1e6 / hz / n}' <<<"$out"
}

# Rounds alternate the order of the two routes; the verdict uses the median
# of the per-round ratios, so that a burst of load elsewhere on a shared
# machine moves one round, not the result.
ratios=()
route_cpu=()
plugin_cpu=()
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    read -r r rc <<<"$(measure "$base/NoSuchService/x")"
    read -r p pc <<<"$(measure "$base/SysAdmin/GetServerTime")"
  else
    read -r p pc <<<"$(measure "$base/SysAdmin/GetServerTime")"
    read -r r rc <<<"$(measure "$base/NoSuchService/x")"
  fi
  ratio=$(awk -v r="$r" -v p="$p" 'BEGIN {printf "%.4f", p / r}')
  ratios+=("$ratio")
  route_cpu+=("$rc")
  plugin_cpu+=("$pc")
  printf 'round %2d: 404 route %7.0f req/s (%4.1f us CPU/req), GetServerTime %7.0f req/s (%4.1f us CPU/req), cost %5.1f%%\n' \
    "$round" "$r" "$rc" "$p" "$pc" "$(awk -v x="$ratio" 'BEGIN {print (1 - x) * 100}')"
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median wshost CPU per request: 404 route $(median "${route_cpu[@]}") us," \
     "GetServerTime $(median "${plugin_cpu[@]}") us"
awk -v m="$(median "${ratios[@]}")" 'BEGIN {
  cost = (1 - m) * 100
  printf "median dispatch cost %.1f%% of the host'"'"'s throughput (limit 10%%)\n", cost
  exit cost < 10 ? 0 : 1
}'
