#!/usr/bin/env bash
# Every performance figure beside its peer in the same run, in one command:
# builds the Release benchmark tree in build-bench/, runs each benchmark
# (alternating rounds, medians; callgrind for the instruction counts) and
# writes build-bench/report.md (ours, the peer, the ratio, the target, pass or
# miss) and build-bench/report.png (the ratios against their targets).
#
#   scripts/bench.sh                 everything (about seven minutes)
#   ROUNDS=3 HTTP_ROUNDS=5 scripts/bench.sh   fewer rounds
#   DURATION=2s                      length of one wrk run (default 1s)
#   JOBS=4                           build parallelism (default 4)
#   scripts/bench.sh --footprint     only the footprint table (sizes, memory
#                                    and start time on amd64, armhf and arm64)
#
# Only ratios taken in one run count: the machine may be shared, so absolute
# figures move with its load while ratios of alternated rounds hold.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh --bench
build_dir=build-bench
rounds=${ROUNDS:-11}
# A request rate on a shared machine moves by a third from one second to the
# next, so the request rows take many short rounds.
http_rounds=${HTTP_ROUNDS:-25}
duration=${DURATION:-1s}
jobs=${JOBS:-4}

# The bench preset: Release, benchmark programs, no tests, in build-bench/.
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$jobs" >/dev/null
bin=$build_dir/bin

# -- Footprint (absolute figures, each beside the previous run's) -----------
footprint() {
  echo "== footprint: sizes, host memory and start time on amd64, armhf and arm64"
  JOBS=$jobs bench/footprint/run.sh "$build_dir" "$build_dir/footprint.md"
}
if [ "${1:-}" = --footprint ]; then
  footprint
  exit 0
fi

source bench/http/wrk.sh

figures=$build_dir/figures.tsv
: > "$figures"
# row KEY FIGURE PEER OURS THEIRS UNIT RATIO OP TARGET [HELD]
#   OP is ">=" or "<="; HELD names a fixed cost behind the figure and its share.
row() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "$9" "${10:-}" \
    >> "$figures"
  printf '%-12s ours %-12s peer %-12s %-10s ratio %s (target %s %s)\n' "$1" "$4" "$5" "$6" "$7" "$8" "$9"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }

# -- Requests through wshost ----------------------------------------------
echo "== requests through wshost (wrk, 4 connections, $http_rounds rounds of $duration each)"
start_host
write_auth_files
config_url="$base/SysAdmin/GetWebServerResource?ServerName=System&Resource=Config"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/NoSuchService/x")" = 404 ]
curl -s "$base/SysAdmin/GetServerTime" | grep -q '"ServerTime":'
curl -s "$config_url" | grep -q '<WebServerConfig'
auth_status=$(curl -s -o /dev/null -w '%{http_code}' -H @"$work/auth.header" "$base/SysAdmin/GetServerTime")
[ "$auth_status" = 200 ] || { echo "authenticated GetServerTime answered $auth_status" >&2; exit 1; }

declare -A rps
time_ratios=() config_ratios=() auth_ratios=() all_config_cpu=()
routes=(404 time config auth)
for round in $(seq "$http_rounds"); do
  # Each round starts at another route, so that none always runs first.
  for i in 0 1 2 3; do
    route=${routes[$(((i + round) % 4))]}
    case $route in
      404) read -r rps[404] _ <<<"$(measure "$base/NoSuchService/x")" ;;
      time) read -r rps[time] _ <<<"$(measure "$base/SysAdmin/GetServerTime")" ;;
      config) read -r rps[config] config_cpu <<<"$(measure "$config_url")"; all_config_cpu+=("$config_cpu") ;;
      auth) read -r rps[auth] _ <<<"$(measure "$base/SysAdmin/GetServerTime" -s "$work/auth.lua")" ;;
    esac
  done
  time_ratios+=("$(ratio "${rps[time]}" "${rps[404]}")")
  config_ratios+=("$(ratio "${rps[config]}" "${rps[404]}")")
  auth_ratios+=("$(ratio "${rps[auth]}" "${rps[time]}")")
  all_404+=("${rps[404]}") all_time+=("${rps[time]}") all_config+=("${rps[config]}") all_auth+=("${rps[auth]}")
  printf 'round %d: 404 %s, GetServerTime %s, Config %s, authenticated %s req/s\n' \
    "$round" "${rps[404]}" "${rps[time]}" "${rps[config]}" "${rps[auth]}"
done
# The configuration is read anew on every request: the safe-mode marker's
# stat and the INI file's open, read and close, alone and with the parse of
# the file and the lookups of every item the rendering needs, timed on the
# same files.
read -r _ file_calls file_read <<<"$("$bin/zorv_path_bench" filework \
  "$work/root/etc/pellar/safemode" "$work/root/etc/pellar/appweb/ZorvSystemWebServer.ini")"

# -- The change history: listing a full journal beside a Config read --------
echo "== GetChangeHistory of 200 records beside a Config read ($rounds rounds)"
history_url="$base/SysAdmin/GetChangeHistory?Limit=200"
# A full journal: 200 posts, each moving one host to the other port.
for i in $(seq 200); do
  curl -sf -o /dev/null -H 'Content-Type: text/xml' --data-binary \
    "<WebServerConfig><VirtualHost HostIP=\"127.0.0.1\" HostPort=\"$((9000 + i % 2))\" HostName=\"bench\"><SSL Enabled=\"false\"></SSL></VirtualHost></WebServerConfig>" \
    "$base/SysAdmin/SetWebServerResource?ServerName=System&Resource=Config"
done
curl -sf "$history_url" | grep -q '^{"total":200,'
list_ratios=() all_list=() all_list_config=()
for round in $(seq "$rounds"); do
  if [ $((round % 2)) = 0 ]; then
    read -r c _ <<<"$(measure "$config_url")"; read -r l _ <<<"$(measure "$history_url")"
  else
    read -r l _ <<<"$(measure "$history_url")"; read -r c _ <<<"$(measure "$config_url")"
  fi
  # Time per request: the list's against the read's.
  list_ratios+=("$(ratio "$c" "$l")") all_list+=("$l") all_list_config+=("$c")
done
stop_host
row history-list "GetChangeHistory, 200 records" "GetWebServerResource Config" \
  "$(median "${all_list[@]}")" "$(median "${all_list_config[@]}")" "req/s" \
  "$(median "${list_ratios[@]}")" "<=" 2

# -- The change history: a post with the journal beside one without it -----
echo "== a configuration post with the change journal beside one without ($rounds rounds)"
read -r _ ours theirs post_ratio <<<"$("$bin/ws_history_bench" "$work/history" "$rounds")"
row history-post "configuration post with the journal (200 records kept)" \
  "the same post without the journal" "$ours" "$theirs" us "$post_ratio" "<=" 1.3
m404=$(median "${all_404[@]}") mtime=$(median "${all_time[@]}")
mconfig_cpu=$(median "${all_config_cpu[@]}")
# Each connection waits for one request at a time, and the read runs inside
# that request, so without it every round trip would be shorter by at least
# the read's time here (a loop on warm caches): per round, the rate without
# the read is at least connections / (connections / rate - read).
config_unread=()
for i in "${!all_config[@]}"; do
  config_unread+=("$(awk -v c="$connections" -v r="${all_config[$i]}" -v n="${all_404[$i]}" -v t="$file_read" \
    'BEGIN { printf "%.4f", c / (c / r - t) / n }')")
done
row http-time "GetServerTime, anonymous, $connections connections" "host's 404 route" \
  "$mtime" "$m404" "req/s" "$(median "${time_ratios[@]}")" ">=" 0.9
mconfig=$(median "${all_config[@]}")
row http-config "GetWebServerResource Config (the demo's file)" "host's 404 route" \
  "$mconfig" "$m404" "req/s" "$(median "${config_ratios[@]}")" ">=" 0.6 \
  "$(awk -v calls="$file_calls" -v read="$file_read" -v cpu="$mconfig_cpu" -v c="$connections" \
      -v r="$mconfig" -v without="$(median "${config_unread[@]}")" 'BEGIN {
      printf "the file is read anew on every request: the safe-mode stat, the read and parse of the INI file and the lookups of its items take %.1f us (the system calls alone %.1f us), %.0f%% of the host CPU per request; a request takes %.0f us from send to answer on each of the %d connections, so without that read the ratio would be at least %.3f",
        read * 1e6, calls * 1e6, 100 * read * 1e6 / cpu, c / r * 1e6, c, without }')"
row http-auth "authenticated GetServerTime" "the same request anonymous" \
  "$(median "${all_auth[@]}")" "$mtime" "req/s" "$(median "${auth_ratios[@]}")" ">=" 0.8

# -- Certificate store export and import ----------------------------------
echo "== certificate export and import, 8 MiB store ($rounds rounds)"
BUILD_DIR=$build_dir ROUNDS=$rounds bench/certs/run.sh --tsv "$work/certs.tsv"
while IFS=$'\t' read -r key ours theirs held; do
  case $key in
    export) row cert-export "certificate export, 8 MiB store" \
      "tar -c | gzip -6 | openssl enc -aes-192-cbc -pbkdf2 -iter 1000" \
      "$ours" "$theirs" s "$(ratio "$ours" "$theirs")" "<=" 0.5 "$held" ;;
    import) row cert-import "certificate import, 8 MiB store" "the reverse pipeline" \
      "$ours" "$theirs" s "$(ratio "$ours" "$theirs")" "<=" 0.7 "$held" ;;
    memory) row cert-memory "host peak memory growth during that import" "the store's size" \
      "$ours" "$theirs" MiB "$(ratio "$ours" "$theirs")" "<=" 2 "$held" ;;
  esac
done < "$work/certs.tsv"

# -- INI reading, instructions (callgrind) --------------------------------
echo "== INI reading, instructions under callgrind"
instructions() {  # ENGINE FILE: instructions of one read
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect="zorv_bench_read_$1" \
    --callgrind-out-file="$work/callgrind.out" "$bin/zorv_ini_count" "$1" "$2" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$work/callgrind.out"
}
"$bin/zorv_ini_count" write "$work/large.ini" 200000
"$bin/zorv_ini_count" write "$work/small.ini" 43
for size in large small; do
  [ "$("$bin/zorv_ini_count" ours "$work/$size.ini")" = "$("$bin/zorv_ini_count" inih "$work/$size.ini")" ] ||
    { echo "the engines disagree on $size.ini" >&2; exit 1; }
  ours=$(instructions ours "$work/$size.ini")
  theirs=$(instructions inih "$work/$size.ini")
  if [ $size = large ]; then
    row ini-large "INI read, 20 MB, 200,000 sections (instructions)" "inih filling an equivalent document" \
      "$ours" "$theirs" instr "$(ratio "$ours" "$theirs")" "<=" 0.3
  else
    kb=$(awk -v s="$(stat -c %s "$work/small.ini")" 'BEGIN { printf "%.1f", s / 1000 }')
    row ini-small "INI read of a $kb KB configuration (instructions)" \
      "the same" "$ours" "$theirs" instr "$(ratio "$ours" "$theirs")" "<=" 0.3
  fi
done
rm -f "$work/large.ini" "$work/small.ini"

# -- Posting 20,000 hosts --------------------------------------------------
echo "== posting 20,000 hosts in one document (bench/webserver)"
"$bin/ws_webserver_bench" "$work/webserver" > "$work/webserver.txt"
cat "$work/webserver.txt"
# The 20,000-host line: hosts, read-ini, bare-xml-parse and its ratio,
# get-config and ratio, post-new and ratio, ...
read -r _ theirs bare _ _ _ ours _ <<<"$(awk '$1 == 20000' "$work/webserver.txt")"
row post-hosts "posting 20,000 hosts in one document" "reading that INI file back" \
  "$ours" "$theirs" s "$(ratio "$ours" "$theirs")" "<=" 2 \
  "expat's bare parse of the XML document alone is $(ratio "$bare" "$theirs")x, $(awk -v b="$bare" -v o="$ours" 'BEGIN { printf "%.0f", 100 * b / o }')% of the post"

# -- Base64 and identifiers -----------------------------------------------
echo "== Base64 decoding and identifier generation"
read -r _ ours theirs <<<"$("$bin/zorv_path_bench" base64 $((rounds * 3)))"
row base64 "clean Base64 decoding, 8 MiB" "OpenSSL EVP_DecodeBlock" \
  "$ours" "$theirs" s "$(ratio "$theirs" "$ours")" ">=" 1.0
read -r _ ours theirs <<<"$("$bin/zorv_path_bench" guid "$rounds")"
row guid "identifier generation (200,000)" "libuuid uuid_generate_time" \
  "$ours" "$theirs" s "$(ratio "$theirs" "$ours")" ">=" 2

# -- Report ----------------------------------------------------------------
bench/report.sh "$figures" "$build_dir/report.md" "$build_dir/report.png"
footprint
{ printf '\n## Footprint\n\nEach figure beside the same figure of the previous run; under qemu the\nmemory and the time include the emulator.\n\n'; cat "$build_dir/footprint.md"; } >> "$build_dir/report.md"
echo "wrote $build_dir/report.md and $build_dir/report.png"
