#!/usr/bin/env bash
# Every performance figure beside its peer in the same run, in one command:
# builds the Release benchmark tree in build-bench/, runs each benchmark
# (alternating rounds, medians; callgrind for the instruction counts) and
# writes build-bench/report.md (ours, the peer, the ratio, the target, pass or
# miss) and build-bench/report.png (the ratios against their targets).
#
#   scripts/bench.sh                 everything (about ten minutes)
#   ROUNDS=3 HTTP_ROUNDS=5 scripts/bench.sh   fewer rounds
#   PEER_ROUNDS=5 MEMORY_ROUNDS=1    fewer rounds of the rows at 64 connections
#                                    (default 11) and of the idle-connection
#                                    rows (default 3)
#   DURATION=2s                      length of one wrk run (default 1s)
#   JOBS=4                           build parallelism (default 4)
#   NGINX=/path/to/nginx             the peer of the request rows (default
#                                    Debian's /usr/sbin/nginx)
#
# The request rows run wrk on other CPUs than the servers (taskset); wshost
# and nginx both have 4 workers and write an access log to a file. nginx runs
# in the foreground as the bench's child, with its configuration, pages,
# logs and PID file in build-bench/nginx/ (bench/peers/), on a free loopback
# port, and is stopped by its PID whichever way the bench ends.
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
# The rows at 64 connections (beside nginx only) take fewer rounds, and the
# idle-connection rows start fresh servers for each of theirs.
peer_rounds=${PEER_ROUNDS:-11}
memory_rounds=${MEMORY_ROUNDS:-3}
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
source bench/peers/nginx.sh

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

# -- Requests through wshost, beside its 404 route and beside nginx ---------
echo "== requests through wshost and nginx (wrk on CPUs $client_cpus, the servers on $server_cpus;" \
     "4 connections: $http_rounds rounds of $duration each; 64 connections: $peer_rounds rounds)"
# wrk's 64 connections all come from 127.0.0.1: the host lets one address
# hold that many.
start_host --max-connections-per-address 128
write_auth_files
config_url="$base/SysAdmin/GetWebServerResource?ServerName=System&Resource=Config"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/NoSuchService/x")" = 404 ]
curl -s "$base/SysAdmin/GetServerTime" | grep -q '"ServerTime":'
curl -s "$config_url" | grep -q '<WebServerConfig'
auth_status=$(curl -s -o /dev/null -w '%{http_code}' -H @"$work/auth.header" "$base/SysAdmin/GetServerTime")
[ "$auth_status" = 200 ] || { echo "authenticated GetServerTime answered $auth_status" >&2; exit 1; }
# nginx answers the same bytes: GetServerTime's body from memory (and from
# a file behind the admin's credentials), the Config document from a file.
curl -sf -o "$work/time.body" "$base/SysAdmin/GetServerTime"
curl -sf -o "$work/config.body" "$config_url"
setup_nginx "$work/time.body" "$work/config.body" "$work/password"
start_nginx
for path in time time.json config.xml; do
  body=$work/time.body
  [ $path != config.xml ] || body=$work/config.body
  curl -sf -H @"$work/auth.header" "$nginx_base/$path" | cmp -s - "$body" ||
    { echo "nginx's /$path is not the host's answer" >&2; exit 1; }
done
[ "$(curl -s -o /dev/null -w '%{http_code}' "$nginx_base/time.json")" = 401 ]

declare -A rps cpu
# One wrk run of ROUTE at the connections in conns: sets rps[ROUTE] and
# cpu[ROUTE] (wshost's CPU per request; nothing for nginx's).
run_route() {
  case $1 in
    404) read -r rps[404] cpu[404] <<<"$(measure "$base/NoSuchService/x")" ;;
    time) read -r rps[time] cpu[time] <<<"$(measure "$base/SysAdmin/GetServerTime")" ;;
    config) read -r rps[config] cpu[config] <<<"$(measure "$config_url")" ;;
    auth) read -r rps[auth] cpu[auth] <<<"$(measure "$base/SysAdmin/GetServerTime" -s "$work/auth.lua")" ;;
    nginx-time) read -r rps[nginx-time] _ <<<"$(measure "$nginx_base/time")" ;;
    nginx-config) read -r rps[nginx-config] _ <<<"$(measure "$nginx_base/config.xml")" ;;
    nginx-auth) read -r rps[nginx-auth] _ <<<"$(measure "$nginx_base/time.json" -s "$work/auth.lua")" ;;
  esac
  # measure fails in its subshell: stop here rather than with an empty figure.
  [ -n "${rps[$1]:-}" ] || { echo "the run of $1 failed" >&2; exit 1; }
}
# run_rounds CONNECTIONS ROUNDS ROUTE...: each round runs every route once,
# starting at another one each round so that none always runs first, and
# appends each route's rate to all_<route>_<connections>, its CPU per request
# to cpu_<route>_<connections> and the per-round ratios (ours against the
# peer) to ratio_<pair>_<connections>.
run_rounds() {
  local c=$1 n=$2 round i route count
  shift 2
  local routes=("$@")
  count=${#routes[@]}
  for round in $(seq "$n"); do
    for i in $(seq 0 $((count - 1))); do
      route=${routes[$(((i + round) % count))]}
      conns=$c run_route "$route"
      eval "all_${route//-/_}_$c+=(\"\${rps[\$route]}\")"
      eval "cpu_${route//-/_}_$c+=(\"\${cpu[\$route]:-0}\")"
    done
    for pair in time:404 config:404 auth:time time:nginx-time config:nginx-config auth:nginx-auth; do
      [ -n "${rps[${pair%%:*}]:-}" ] && [ -n "${rps[${pair#*:}]:-}" ] || continue
      [[ " ${routes[*]} " == *" ${pair%%:*} "* && " ${routes[*]} " == *" ${pair#*:} "* ]] || continue
      eval "ratio_${pair//[:-]/_}_$c+=(\"$(ratio "${rps[${pair%%:*}]}" "${rps[${pair#*:}]}")\")"
    done
    printf 'round %d, %d connections:' "$round" "$c"
    for route in "${routes[@]}"; do printf ' %s %s' "$route" "${rps[$route]}"; done
    echo " req/s"
  done
}
run_rounds 4 "$http_rounds" 404 time config auth nginx-time nginx-config nginx-auth
run_rounds 64 "$peer_rounds" time config auth nginx-time nginx-config nginx-auth
stop_nginx
all_404=("${all_404_4[@]}") all_time=("${all_time_4[@]}") all_config=("${all_config_4[@]}") all_auth=("${all_auth_4[@]}")
all_config_cpu=("${cpu_config_4[@]}")
time_ratios=("${ratio_time_404_4[@]}") config_ratios=("${ratio_config_404_4[@]}") auth_ratios=("${ratio_auth_time_4[@]}")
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
for c in 4 64; do
  eval "got=(\"\${all_time_$c[@]}\") peer_got=(\"\${all_nginx_time_$c[@]}\") got_ratios=(\"\${ratio_time_nginx_time_$c[@]}\")"
  row "nginx-time-$c" "GetServerTime, anonymous, $c connections" "nginx return 200 with the same body" \
    "$(median "${got[@]}")" "$(median "${peer_got[@]}")" "req/s" "$(median "${got_ratios[@]}")" ">=" 1.0
  eval "got=(\"\${all_config_$c[@]}\") peer_got=(\"\${all_nginx_config_$c[@]}\") got_ratios=(\"\${ratio_config_nginx_config_$c[@]}\") got_cpu=(\"\${cpu_config_$c[@]}\")"
  row "nginx-config-$c" "GetWebServerResource Config (the demo's file), $c connections" \
    "nginx serving the same bytes from a file (open_file_cache off)" \
    "$(median "${got[@]}")" "$(median "${peer_got[@]}")" "req/s" "$(median "${got_ratios[@]}")" ">=" 1.0 \
    "$(awk -v calls="$file_calls" -v read="$file_read" -v cpu="$(median "${got_cpu[@]}")" 'BEGIN {
      printf "the file is read and parsed anew on every request (nginx reads it without parsing): the safe-mode stat, the read and parse of the INI file and the lookups of its items take %.1f us (the system calls alone %.1f us), %.0f%% of the host CPU per request",
        read * 1e6, calls * 1e6, 100 * read * 1e6 / cpu }')"
  eval "got=(\"\${all_auth_$c[@]}\") peer_got=(\"\${all_nginx_auth_$c[@]}\") got_ratios=(\"\${ratio_auth_nginx_auth_$c[@]}\")"
  row "nginx-auth-$c" "authenticated GetServerTime, $c connections" \
    "nginx auth_basic ({SHA} password file) on a file of the same body" \
    "$(median "${got[@]}")" "$(median "${peer_got[@]}")" "req/s" "$(median "${got_ratios[@]}")" ">=" 1.0
done

# -- Idle keep-alive connections and start-up, beside nginx ------------------
echo "== 1,000 idle keep-alive connections after one request each, then closed ($memory_rounds rounds, fresh servers)"
idle_connections=1000
per_ours=() per_theirs=() closed_ratios=() all_before=() all_after=()
for round in $(seq "$memory_rounds"); do
  for side in $(if [ $((round % 2)) = 1 ]; then echo host nginx; else echo nginx host; fi); do
    if [ $side = host ]; then
      start_host --max-connections $((idle_connections + 64)) \
        --max-connections-per-address $((idle_connections + 16)) --header-timeout 120
      read -r per before _ after <<<"$(python3 bench/http/connections.py "$host_pid" "${base##*:}" \
        /SysAdmin/GetServerTime "$idle_connections")"
      stop_host
      per_ours+=("$per") all_before+=("$before") all_after+=("$after")
      closed_ratios+=("$(ratio "$after" "$before")")
    else
      start_nginx
      read -r per _ <<<"$(python3 bench/http/connections.py "$nginx_pid" "$nginx_port" /time "$idle_connections")"
      stop_nginx
      per_theirs+=("$per")
    fi
  done
  printf 'round %d: per idle connection wshost %s KiB, nginx %s KiB; wshost RSS %s KiB before, %s KiB after they closed\n' \
    "$round" "${per_ours[-1]}" "${per_theirs[-1]}" "${all_before[-1]}" "${all_after[-1]}"
done
mine=$(median "${per_ours[@]}") peer=$(median "${per_theirs[@]}")
row conn-memory "host memory per idle keep-alive connection after one request" "nginx" \
  "$mine" "$peer" KiB "$(ratio "$mine" "$peer")" "<=" "8 KiB"
row rss-closed "host RSS after 1,000 keep-alive connections closed" "RSS before them" \
  "$(awk -v k="$(median "${all_after[@]}")" 'BEGIN { printf "%.2f", k / 1024 }')" \
  "$(awk -v k="$(median "${all_before[@]}")" 'BEGIN { printf "%.2f", k / 1024 }')" MiB \
  "$(median "${closed_ratios[@]}")" "<=" 1.1

echo "== start-up, exec to the first answered request ($rounds rounds)"
read -r ours theirs startup_ratio <<<"$("${on_server_cpus[@]}" python3 bench/http/startup.py "$rounds" "$build_dir/bin/wshost" \
  "$work/root" "$nginx_dir" "$work/time.body" "$work/config.body" "$work/password")"
row startup "start-up, exec to the first answered request" "nginx" "$ours" "$theirs" ms "$startup_ratio" "<=" 1.0

# -- Certificate store export and import ----------------------------------
echo "== certificate export and import, 8 MiB store; exports of 8 and 64 MiB beside pigz ($rounds rounds)"
BUILD_DIR=$build_dir ROUNDS=$rounds STORE_MIB=8 LARGE_MIB=64 bench/certs/run.sh --tsv "$work/certs.tsv"
gzip_pipe="tar -c | gzip -6 | openssl enc -aes-192-cbc -pbkdf2 -iter 1000"
pigz_pipe="tar -c | pigz -6 | openssl enc -aes-192-cbc -pbkdf2 -iter 1000"
while IFS=$'\t' read -r key ours theirs cert_ratio held; do
  case $key in
    export) row cert-export "certificate export, 8 MiB store" "$gzip_pipe" \
      "$ours" "$theirs" s "$cert_ratio" "<=" 0.5 "$held" ;;
    export-cpu-small) row cert-export-cpu-8 "certificate export, 8 MiB store, CPU time" "$pigz_pipe" \
      "$ours" "$theirs" s "$cert_ratio" "<=" 0.4 "$held" ;;
    export-cpu-large) row cert-export-cpu-64 "certificate export, 64 MiB store, CPU time" "$pigz_pipe" \
      "$ours" "$theirs" s "$cert_ratio" "<=" 0.4 "$held" ;;
    export-memory-small) row cert-export-memory-8 "host peak memory growth during an export, 8 MiB store" \
      "the store's size" "$ours" "$theirs" MiB "$cert_ratio" "<=" 1.5 "$held" ;;
    export-memory-large) row cert-export-memory-64 "host peak memory growth during an export, 64 MiB store" \
      "the store's size" "$ours" "$theirs" MiB "$cert_ratio" "<=" 1.5 "$held" ;;
    import) row cert-import "certificate import, 8 MiB store" "the reverse pipeline" \
      "$ours" "$theirs" s "$cert_ratio" "<=" 0.7 "$held" ;;
    import-sync) row cert-import-sync "certificate import, 8 MiB store" \
      "the reverse pipeline, then sync of its files and their folder" \
      "$ours" "$theirs" s "$cert_ratio" "<=" 0.5 "$held" ;;
    memory) row cert-memory "host peak memory growth during that import" "the store's size" \
      "$ours" "$theirs" MiB "$cert_ratio" "<=" 2 "$held" ;;
  esac
done < "$work/certs.tsv"
echo "== the store sizes that bound a backup (bench/certs/bounds.py)"
python3 bench/certs/bounds.py --build "$(cd "$build_dir" && pwd)" --markdown "$work/bounds.md"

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
{ printf '\n## The store sizes that bound a backup\n\nAn import refuses a bundle whose stated room passes 10 MiB (Result 11); an export\nstops at 4096 files (Result 14).\n\n'; cat "$work/bounds.md"; } >> "$build_dir/report.md"
footprint
{ printf '\n## Footprint\n\nEach figure beside the same figure of the previous run; under qemu the\nmemory and the time include the emulator.\n\n'; cat "$build_dir/footprint.md"; } >> "$build_dir/report.md"
echo "wrote $build_dir/report.md and $build_dir/report.png"
