# Sourced by bench/http/run.sh and scripts/bench.sh: a wshost on a free
# loopback port over a fresh system root, and wrk runs against it.
# Needs: build_dir (a Release build). Makes work, a private temporary
# directory, and sets an EXIT trap that stops the host and removes work.
# start_host sets host_pid, base (http://127.0.0.1:PORT) and work/password
# (the admin password, mode 0600).

host_pid=""
work=$(mktemp -d)
trap 'stop_host; rm -rf -- "$work"' EXIT

# The servers and wrk run on separate CPUs: the servers on the first half
# of those this shell may use, wrk on the rest (with a single CPU, both on it).
read -r -a usable_cpus <<<"$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
if [ ${#usable_cpus[@]} -ge 2 ]; then
  half=$(((${#usable_cpus[@]} + 1) / 2))
  server_cpus=$(IFS=,; echo "${usable_cpus[*]:0:$half}")
  client_cpus=$(IFS=,; echo "${usable_cpus[*]:$half}")
else
  server_cpus=${usable_cpus[0]} client_cpus=${usable_cpus[0]}
fi
# Command prefixes (arrays, not functions: a function started with & would
# run in a subshell, and $! would name that subshell instead of the server).
on_server_cpus=(taskset -c "$server_cpus")
on_client_cpus=(taskset -c "$client_cpus")

# start_host [ARGS...]: a host (4 request threads, anonymous requests
# allowed, extra wshost ARGS) on the system root made at the first call; its
# access log (standard error) goes to work/host.log.
start_host() {
  rm -f "$work/port"
  if [ ! -d "$work/root" ]; then
    (umask 077 && head -c 18 /dev/urandom | base64 > "$work/password")
    scripts/make-sysroot.sh "$work/root" --build "$build_dir" --admin-password-file "$work/password" >/dev/null
  fi
  "${on_server_cpus[@]}" "$build_dir/bin/wshost" --sysroot "$work/root" --listen 127.0.0.1:0 --port-file "$work/port" \
    --allow-anonymous --threads 4 "$@" 2>>"$work/host.log" >/dev/null &
  host_pid=$!
  # The port file appears once the host listens; a host that died early ends the wait.
  while [ ! -s "$work/port" ]; do
    kill -0 "$host_pid" 2>/dev/null || { echo "wshost did not start" >&2; return 1; }
    sleep 0.05
  done
  base=http://127.0.0.1:$(cat "$work/port")
}

stop_host() {
  if [ -n "$host_pid" ]; then kill -TERM "$host_pid" 2>/dev/null || true; wait "$host_pid" || true; fi
  host_pid=""
}

# The admin's Basic credentials for curl (work/auth.header, used with
# -H @FILE) and wrk (work/auth.lua, used with -s FILE), in files of the
# private work folder, never on a command line.
write_auth_files() {
  local token
  token=$(printf 'admin:%s' "$(head -n 1 "$work/password")" | base64 -w0)
  (umask 077
   printf 'Authorization: Basic %s\n' "$token" > "$work/auth.header"
   printf 'wrk.headers["Authorization"] = "Basic %s"\n' "$token" > "$work/auth.lua")
}

# wshost's CPU time (user + system, clock ticks) so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$host_pid/stat"; }

# Connections of a wrk run (unless conns=N is given to measure). Each keeps
# one request in flight, so a route's rate is connections / (the time of one
# request's round trip).
connections=4

# Empties the servers' access logs (kept open for appending), so that a
# long run does not fill the disk with them.
truncate_logs() {
  local log
  for log in "$work/host.log" ${nginx_dir:+"$nginx_dir/access.log"}; do
    [ ! -f "$log" ] || : > "$log"
  done
}

# One wrk run (2 threads, 4 with more than 4 connections; ${conns:-$connections}
# connections, $duration) against URL, with optional extra wrk arguments: prints
# "requests/s CPU-microseconds/request" (wshost's CPU; meaningless for another
# server). A run with answers other than 2xx or 404 fails.
measure() {
  local url=$1 c=${conns:-$connections} before after out
  shift
  before=$(cpu_ticks)
  out=$("${on_client_cpus[@]}" wrk -t"$((c > 4 ? 4 : 2))" -c"$c" -d"$duration" "$@" "$url")
  after=$(cpu_ticks)
  truncate_logs
  if grep -q 'Non-2xx' <<<"$out" && [[ $url != */NoSuchService/* ]]; then
    echo "unexpected answers from $url:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk -v b="$before" -v a="$after" -v hz="$(getconf CLK_TCK)" '
    /requests in/ {n = $1}
    /^Requests\/sec:/ {r = $2}
    END {printf "%s %.2f\n", r, (a - b) * 1e6 / hz / n}' <<<"$out"
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
