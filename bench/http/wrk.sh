# Sourced by bench/http/run.sh and scripts/bench.sh: a wshost on a free
# loopback port over a fresh system root, and wrk runs against it.
# Needs: build_dir (a Release build). Makes work, a private temporary
# directory, and sets an EXIT trap that stops the host and removes work.
# start_host sets host_pid, base (http://127.0.0.1:PORT) and work/password
# (the admin password, mode 0600).

host_pid=""
work=$(mktemp -d)
trap 'stop_host; rm -rf -- "$work"' EXIT

start_host() {
  (umask 077 && head -c 18 /dev/urandom | base64 > "$work/password")
  scripts/make-sysroot.sh "$work/root" --build "$build_dir" --admin-password-file "$work/password" >/dev/null
  "$build_dir/bin/wshost" --sysroot "$work/root" --listen 127.0.0.1:0 --port-file "$work/port" \
    --allow-anonymous --threads 4 2>/dev/null >/dev/null &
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

# Connections of every wrk run. Each keeps one request in flight, so a
# route's rate is connections / (the time of one request's round trip).
connections=4

# One wrk run (2 threads, $connections connections, $duration) against URL, with
# optional extra wrk arguments: prints "requests/s CPU-microseconds/request".
# A run with answers other than 2xx or 404 fails.
measure() {
  local url=$1 before after out
  shift
  before=$(cpu_ticks)
  out=$(wrk -t2 -c"$connections" -d"$duration" "$@" "$url")
  after=$(cpu_ticks)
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
