#!/usr/bin/env bash
# The demo: a Release build in build/, a system root in build/demo-root (made
# once, kept between runs), then wshost in the foreground (Ctrl-C stops it).
# The admin password of the demo root is kept in build/demo-root.password
# (mode 0600).
#   scripts/demo.sh                      HTTP on 127.0.0.1:8080
#   scripts/demo.sh --listen ADDR:PORT   listen elsewhere (PORT 0: any free port)
#   scripts/demo.sh --tls                HTTPS with the demo root's sample certificate
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
usage: scripts/demo.sh [--listen ADDR:PORT] [--tls] [--help]
  --listen ADDR:PORT  where wshost listens (default 127.0.0.1:8080); an address
                      other than loopback needs --tls
  --tls               serve HTTPS with the certificate the demo root generated;
                      the curl lines check it with --cacert
  --help              this text
TEXT
}

listen=127.0.0.1:8080
tls=0
while [ $# -gt 0 ]; do
  case "$1" in
    --listen)
      [ $# -ge 2 ] || { echo "demo: --listen needs ADDR:PORT" >&2; usage >&2; exit 2; }
      listen=$2
      shift 2
      ;;
    --listen=*) listen=${1#--listen=}; shift ;;
    --tls) tls=1; shift ;;
    --help|-h) usage; exit 0 ;;
    *) echo "demo: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
case "$listen" in
  *:*) ;;
  *) echo "demo: --listen: expected ADDR:PORT, got '$listen'" >&2; exit 2 ;;
esac

scripts/setup-deps.sh
cmake --preset release
cmake --build --preset release -j"$(nproc)"

root=build/demo-root
password_file=build/demo-root.password
if [ ! -d "$root" ]; then
  (umask 077 && head -c 18 /dev/urandom | base64 | tr '+/' '-_' > "$password_file")
  scripts/make-sysroot.sh "$root" --build build --admin-password-file "$password_file"
fi
if [ ! -r "$password_file" ]; then
  echo "demo: $password_file is missing; remove $root to make a fresh demo root" >&2
  exit 1
fi

args=(--sysroot "$root" --listen "$listen")
address=${listen%:*}
port=${listen##*:}
scheme=http
curl_opts=""
if [ "$tls" = 1 ]; then
  certs=$root/var/local/pellar/certstore/server_certs
  args+=(--tls-cert "$certs/server.cer" --tls-key "$certs/server.key")
  scheme=https
  curl_opts=" --cacert $(printf %q "$(pwd)/$certs/server.cer")"
fi
# The sample certificate names localhost; curl must ask for that name.
case "$address" in
  127.*|0.0.0.0|localhost|'[::1]'|'[::]') shown=$([ "$tls" = 1 ] && echo localhost || echo 127.0.0.1) ;;
  *) shown=$address ;;
esac
if [ "$port" = 0 ]; then
  port_file=$(mktemp)
  trap 'rm -f -- "$port_file"' EXIT
  args+=(--port-file "$port_file")
fi

print_help() {
  local base=$scheme://$shown:$1 top password bin
  top=$(pwd)
  password=$(printf %q "$top/$password_file")
  bin=$(printf %q "$top/build/bin")
  local auth="-u \"admin:\$(cat $password)\"$curl_opts"
  cat <<TEXT

SysAdmin demo. The admin password is in $top/$password_file.

The web console: $base/  (user admin)

wsadmin, from any directory, after these two lines (every command:
wsadmin --help; the manual: $top/docs/wsadmin.md):

  export WSADMIN_URL=$base WSADMIN_PASSWORD_FILE=$password
  export PATH=$bin:\$PATH
  wsadmin$curl_opts login
  wsadmin$curl_opts servers

or with curl:

  curl $auth $base/login
  curl $auth $base/SysAdmin/GetServerTime
  curl $auth $base/SysAdmin/GetAllUserServices
  curl $auth $base/SysAdmin/GetAllWebServers
  curl $auth '$base/SysAdmin/Service?Command=13&Command_Data=DataLogger'
  curl $auth '$base/SysAdmin/Service?Command=3&Command_Data=DataLogger'

TEXT
}

if [ "$port" != 0 ]; then
  print_help "$port"
  exec build/bin/wshost "${args[@]}"
fi
# A free port is only known once wshost has bound it.
build/bin/wshost "${args[@]}" &
host=$!
trap 'kill -TERM "$host" 2>/dev/null; wait "$host"; rm -f -- "$port_file"' INT TERM
for _ in $(seq 600); do
  [ -s "$port_file" ] && break
  kill -0 "$host" 2>/dev/null || break
  sleep 0.1
done
[ -s "$port_file" ] && print_help "$(cat "$port_file")"
wait "$host"
