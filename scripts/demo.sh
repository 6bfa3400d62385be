#!/usr/bin/env bash
# The demo: a Release build in build/, a system root in build/demo-root (made
# once, kept between runs), then wshost on 127.0.0.1:8080 in the foreground
# (Ctrl-C stops it). The admin password of the demo root is kept in
# build/demo-root.password (mode 0600).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZORV_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"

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

base=http://127.0.0.1:8080
auth='-u "admin:$(cat build/demo-root.password)"'
cat <<TEXT

SysAdmin demo. The admin password is in $password_file. Try, from $(pwd):

  curl $auth $base/login
  curl $auth $base/SysAdmin/GetServerTime
  curl $auth $base/SysAdmin/GetAllUserServices
  curl $auth $base/SysAdmin/GetAllWebServers
  curl $auth '$base/SysAdmin/Service?Command=13&Command_Data=DataLogger'
  curl $auth '$base/SysAdmin/Service?Command=3&Command_Data=DataLogger'

or with wsadmin (every command: build/bin/wsadmin --help):

  WSADMIN_PASSWORD_FILE=$password_file build/bin/wsadmin servers

TEXT
exec build/bin/wshost --sysroot "$root" --listen 127.0.0.1:8080
