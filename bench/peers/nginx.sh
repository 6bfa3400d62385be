# Sourced by scripts/bench.sh after bench/http/wrk.sh: nginx (Debian's,
# $NGINX or /usr/sbin/nginx) as the request rows' peer, in the foreground
# as a child of the bench, on a free loopback port, with its folder
# (bench/peers/nginx.py: configuration, pages, password file, logs, PID
# file) at $nginx_dir inside the build folder. Stopped by its PID, and on
# any exit of the bench (the EXIT trap below replaces wrk.sh's and does
# what it did too).
# Needs: build_dir, work, on_server_cpus (wrk.sh).

NGINX=${NGINX:-/usr/sbin/nginx}
export NGINX
nginx_pid=""
nginx_dir=$(cd "$build_dir" && pwd)/nginx
trap 'stop_nginx; stop_host; rm -rf -- "$work" "$nginx_dir"' EXIT
# A bench stopped by a signal still runs the EXIT trap.
trap 'exit 130' INT
trap 'exit 143' TERM

# setup_nginx TIME_BODY CONFIG_BODY PASSWORD_FILE: lays out nginx_dir for a
# free port (sets nginx_port and nginx_base).
setup_nginx() {
  nginx_port=$(python3 bench/peers/nginx.py port)
  python3 bench/peers/nginx.py setup "$nginx_dir" "$nginx_port" "$1" "$2" "$3"
  nginx_base=http://127.0.0.1:$nginx_port
}

# start_nginx: starts nginx on nginx_dir (on the servers' CPUs) and waits
# until it answers.
start_nginx() {
  "${on_server_cpus[@]}" "$NGINX" -p "$nginx_dir/" -c "$nginx_dir/nginx.conf" -e "$nginx_dir/error.log" \
    </dev/null >/dev/null 2>>"$nginx_dir/error.log" &
  nginx_pid=$!
  until [ "$(curl -s -o /dev/null -w '%{http_code}' "$nginx_base/time")" = 200 ]; do
    kill -0 "$nginx_pid" 2>/dev/null || { echo "nginx did not start:" >&2; cat "$nginx_dir/error.log" >&2; return 1; }
    sleep 0.05
  done
}

stop_nginx() {
  if [ -n "$nginx_pid" ]; then kill -TERM "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" || true; fi
  nginx_pid=""
}
