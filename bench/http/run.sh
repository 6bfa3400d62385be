#!/usr/bin/env bash
# Requests per second of SysAdmin's GetServerTime through wshost against the
# host's own trivial route (a 404 for an unknown service), measured in the
# same run with wrk over loopback (4 connections). The plug-in's dispatch
# (everything between the host's routing and its reply) must cost less than
# 10% of the host's throughput. In the same rounds GetServerTime with Basic
# credentials (answered from the credential cache after the first request)
# must reach 80% of anonymous GetServerTime. Then FLOOD_ROUNDS rounds of a
# wrong-password flood (64 connections from 127.0.0.2, flood.py) and as many
# of one spread over many addresses (256 connections, each guess from a new
# address of 127.64.0.0/10) against an authenticated client on 127.0.0.1,
# which must keep 50% of its unloaded throughput under each. The script fails
# when a median misses its mark.
#
#   bench/http/run.sh              Release build (preset bench) in build-bench/, then measure
#   BUILD_DIR=build bench/http/run.sh   use an existing build instead
#   DURATION=2s ROUNDS=15 FLOOD_ROUNDS=5 ...   length of each wrk run, rounds
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/setup-deps.sh --bench
build_dir=${BUILD_DIR:-build-bench}
duration=${DURATION:-2s}
rounds=${ROUNDS:-15}
flood_rounds=${FLOOD_ROUNDS:-5}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j"${JOBS:-$(nproc)}" >/dev/null
fi

source bench/http/wrk.sh
# Anonymous requests show dispatch; authenticated ones what the password
# check adds.
start_host
port=${base##*:}

# Sanity: the routes answer what we think they answer.
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/NoSuchService/x")" = 404 ]
curl -s "$base/SysAdmin/GetServerTime" | grep -q '"ServerTime":'
write_auth_files
[ "$(curl -s -o /dev/null -w '%{http_code}' -H @"$work/auth.header" \
      "$base/SysAdmin/GetServerTime")" = 200 ]

# Stops the script when a measurement came back empty (measure failed in
# its subshell).
measured() {
  local v
  for v in "$@"; do [ -n "$v" ] || { echo "a measurement failed" >&2; exit 1; }; done
}

# Rounds alternate the order of the two routes; the verdict uses the median
# of the per-round ratios, so that a burst of load elsewhere on a shared
# machine moves one round, not the result.
ratios=()
auth_ratios=()
route_cpu=()
plugin_cpu=()
auth_cpu=()
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    read -r r rc <<<"$(measure "$base/NoSuchService/x")"
    read -r p pc <<<"$(measure "$base/SysAdmin/GetServerTime")"
    read -r a ac <<<"$(measure "$base/SysAdmin/GetServerTime" -s "$work/auth.lua")"
  else
    read -r a ac <<<"$(measure "$base/SysAdmin/GetServerTime" -s "$work/auth.lua")"
    read -r p pc <<<"$(measure "$base/SysAdmin/GetServerTime")"
    read -r r rc <<<"$(measure "$base/NoSuchService/x")"
  fi
  measured "$r" "$p" "$a"
  ratio=$(awk -v r="$r" -v p="$p" 'BEGIN {printf "%.4f", p / r}')
  ratios+=("$ratio")
  auth_ratios+=("$(awk -v p="$p" -v a="$a" 'BEGIN {printf "%.4f", a / p}')")
  route_cpu+=("$rc")
  plugin_cpu+=("$pc")
  auth_cpu+=("$ac")
  printf 'round %2d: 404 route %7.0f req/s (%4.1f us CPU/req), GetServerTime %7.0f req/s (%4.1f us CPU/req), cost %5.1f%%; authenticated %7.0f req/s (%4.1f us CPU/req), %5.1f%%\n' \
    "$round" "$r" "$rc" "$p" "$pc" "$(awk -v x="$ratio" 'BEGIN {print (1 - x) * 100}')" \
    "$a" "$ac" "$(awk -v x="${auth_ratios[-1]}" 'BEGIN {print x * 100}')"
done

# The floods: unloaded and flooded runs of the authenticated client alternate.
flood_seconds=${duration%s}
throttled() { curl -s -H @"$work/auth.header" "$base/metrics" |
              awk '$1 == "wshost_auth_throttled_total" {print $2}'; }
# flood_round NAME SOURCE CONNECTIONS: one round; appends the share kept to
# flood_ratios.
flood_round() {
  local name=$1 source=$2 connections=$3 alone loaded before flood_pid ratio
  read -r alone _ <<<"$(measure "$base/SysAdmin/GetServerTime" -s "$work/auth.lua")"
  before=$(throttled)
  python3 bench/http/flood.py "$port" "$source" "$connections" "$((flood_seconds + 2))" \
    > "$work/flood.out" &
  flood_pid=$!
  # The flood is under way once the host has turned it away again.
  while [ "$(throttled)" -le "$before" ]; do
    kill -0 "$flood_pid"
    sleep 0.05
  done
  read -r loaded _ <<<"$(measure "$base/SysAdmin/GetServerTime" -s "$work/auth.lua")"
  wait "$flood_pid"
  measured "$alone" "$loaded"
  ratio=$(awk -v a="$alone" -v l="$loaded" 'BEGIN {printf "%.4f", l / a}')
  flood_ratios+=("$ratio")
  printf '%s flood round %d: client on 127.0.0.1 %7.0f req/s alone, %7.0f req/s under the flood (%5.1f%%); flood: %s\n' \
    "$name" "$round" "$alone" "$loaded" "$(awk -v x="$ratio" 'BEGIN {print x * 100}')" "$(cat "$work/flood.out")"
}
flood_ratios=()
for round in $(seq "$flood_rounds"); do flood_round one-address 127.0.0.2 64; done
one_address_ratios=("${flood_ratios[@]}")
flood_ratios=()
for round in $(seq "$flood_rounds"); do flood_round many-address 127.64.0.0/10 256; done
many_address_ratios=("${flood_ratios[@]}")

echo "median wshost CPU per request: 404 route $(median "${route_cpu[@]}") us," \
     "GetServerTime $(median "${plugin_cpu[@]}") us, authenticated $(median "${auth_cpu[@]}") us"
awk -v m="$(median "${ratios[@]}")" -v a="$(median "${auth_ratios[@]}")" \
    -v f="$(median "${one_address_ratios[@]}")" -v g="$(median "${many_address_ratios[@]}")" 'BEGIN {
  cost = (1 - m) * 100
  printf "median dispatch cost %.1f%% of the host'"'"'s throughput (limit 10%%)\n", cost
  printf "median authenticated GetServerTime %.1f%% of anonymous (at least 80%%)\n", a * 100
  printf "median throughput kept under the wrong-password flood %.1f%% (at least 50%%)\n", f * 100
  printf "median throughput kept under the flood from many addresses %.1f%% (at least 50%%)\n", g * 100
  exit cost < 10 && a >= 0.8 && f >= 0.5 && g >= 0.5 ? 0 : 1
}'
