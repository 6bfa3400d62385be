#!/usr/bin/env bash
# Tries the README's two commands as a new user would, on a brand-new
# Debian 12 (bookworm) minbase system with only git added: scripts/test.sh
# and scripts/demo.sh --listen 127.0.0.1:0 (until the host answers / and
# wsadmin logs in after the banner's export lines), first as root (which
# installs the packages), then as a new plain user, each on two cores. Prints one line per run with its time and result (a test run that
# leaves anything in /tmp fails); exits 1 when a run failed. A developer's
# tool; it needs root (it mounts /proc, /sys, /dev and /dev/shm into the new
# system for Chromium) and mmdebstrap (installed when missing).
#   scripts/fresh-check.sh [--keep] [CHECKOUT [COMMIT]]
# CHECKOUT (default: this checkout) is cloned at COMMIT (default: its HEAD);
# its ../shared folder (or that of its main worktree) is copied beside the
# clone. The system is built from this machine's apt sources and settings and
# gets its npm registry settings. Everything goes into a temporary folder
# below $FRESH_CHECK_DIR (default /var/tmp), removed on any exit (--keep
# keeps it); the logs of the runs go to CHECKOUT/build-fresh-check/.
# FRESH_CHECK_CPUS sets the cores (default 0,1); FRESH_CHECK_DEMO_SECONDS the
# time the demo may take to build and answer (default 1800).
set -euo pipefail
# Braced: bash reads all of it before it starts, so editing the file during a
# run (which takes long) does not change the run.
{
keep=0
if [ "${1:-}" = --keep ]; then keep=1; shift; fi
case "${1:-}" in
  -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -le 2 ] || { echo "usage: $0 [--keep] [CHECKOUT [COMMIT]]" >&2; exit 2; }
checkout=$(cd "${1:-$(dirname "$0")/..}" && pwd)
# Root reads a checkout that may belong to someone else.
git() { command git -c safe.directory='*' "$@"; }
commit=$(git -C "$checkout" rev-parse --verify "${2:-HEAD}^{commit}")
cpus=${FRESH_CHECK_CPUS:-0,1}
demo_seconds=${FRESH_CHECK_DEMO_SECONDS:-1800}
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: needs root (it makes a system root and mounts /proc, /sys and /dev" \
    "into it); run: sudo $0 $*" >&2
  exit 1
fi
shared=$checkout/../shared
if [ ! -d "$shared" ]; then
  common=$(cd "$checkout" && cd "$(git rev-parse --git-common-dir)" && pwd)
  shared=$(dirname "$common")/../shared
fi
[ -d "$shared" ] || { echo "fresh-check: no ../shared beside $checkout" >&2; exit 1; }
shared=$(cd "$shared" && pwd)
command -v mmdebstrap > /dev/null || apt-get install -y --no-install-recommends mmdebstrap

work=$(mktemp -d "${FRESH_CHECK_DIR:-/var/tmp}/sysadmin-fresh.XXXXXX")
root=$work/root
logs=$checkout/build-fresh-check
mkdir -p "$logs"
mounted=()
demo_pid=

cleanup() {
  local rc=$? m i
  trap - EXIT INT TERM
  if [ -n "$demo_pid" ]; then kill -TERM -- "-$demo_pid" 2>/dev/null || true; wait "$demo_pid" 2>/dev/null || true; fi
  # Whatever the runs left running inside the root goes before its mounts.
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then kill -KILL "${p#/proc/}" 2>/dev/null || true; fi
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m=${mounted[i]}
    umount -R "$m" 2>/dev/null || umount -R -l "$m" || true
  done
  if [ "$keep" = 1 ]; then
    echo "fresh-check: kept $work"
  elif findmnt -rn -o TARGET | grep -q "^$work"; then
    echo "fresh-check: $work still has mounts; left as it is" >&2
  else
    rm -rf --one-file-system -- "$work"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The system: this machine's sources and apt settings (a proxy, a cache, a
# key) carried over, so that it installs what this machine can.
sources=()
[ -s /etc/apt/sources.list ] && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sources+=("$f")
done
aptopts=()
for f in /etc/apt/apt.conf.d/*; do
  [ -f "$f" ] && aptopts+=(--aptopt="$f")
done
echo "fresh-check: Debian 12 minbase in $root"
began=$SECONDS
mmdebstrap --quiet --variant=minbase --include=git "${aptopts[@]}" \
  --setup-hook='for d in auth.conf.d trusted.gpg.d; do [ -d /etc/apt/$d ] && cp -a /etc/apt/$d/. "$1/etc/apt/$d/"; done; true' \
  bookworm "$root" "${sources[@]}" > "$logs/mmdebstrap.log" 2>&1 ||
  { tail -20 "$logs/mmdebstrap.log" >&2; exit 1; }
echo "fresh-check: system made in $((SECONDS - began)) s"
# What an installed system has and minbase leaves out.
[ -e "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' > "$root/etc/hosts"
useradd --prefix "$root" --create-home --shell /bin/bash tester

# npm's registry settings of this machine: the registry, its CA file and the
# user's own .npmrc.
npmrc=$root/etc/npmrc
: > "$npmrc"
if command -v npm > /dev/null; then
  echo "registry=$(npm config get registry)" >> "$npmrc"
  cafile=$(npm config get cafile 2>/dev/null || true)
  if [ -n "$cafile" ] && [ "$cafile" != null ] && [ -f "$cafile" ]; then
    mkdir -p "$root/etc/fresh-check"
    cp "$cafile" "$root/etc/fresh-check/npm-ca.pem"
    echo "cafile=/etc/fresh-check/npm-ca.pem" >> "$npmrc"
  fi
  user_npmrc=$(npm config get userconfig 2>/dev/null || true)
  if [ -f "$user_npmrc" ]; then
    install -m 0600 "$user_npmrc" "$root/root/.npmrc"
    install -m 0600 -o "$(stat -c %u "$root/home/tester")" -g "$(stat -c %g "$root/home/tester")" \
      "$user_npmrc" "$root/home/tester/.npmrc"
  fi
fi

# clone_into DIR OWNER: a clone of the checkout at the commit, with shared/
# beside it.
clone_into() {
  local dir=$1 owner=$2
  mkdir -p "$(dirname "$dir")"
  git clone -q --no-checkout "$checkout" "$dir"
  git -C "$checkout" push -q "$dir" "$commit:refs/heads/fresh-check"
  git -C "$dir" checkout -q fresh-check
  cp -a "$shared" "$(dirname "$dir")/shared"
  chown -R "$owner" "$(dirname "$dir")"
}
clone_into "$root/src/main" root:root
clone_into "$root/home/tester/src/main" "$(stat -c %u:%g "$root/home/tester")"

mount_in() {
  mkdir -p "$root$2"
  mount "${@:3}" "$1" "$root$2"
  mounted+=("$root$2")
}
mount_in proc /proc -t proc
mount_in sysfs /sys -t sysfs -o ro
# A /dev of the system's own (never this machine's, which a removal could
# reach through a bind mount) with the usual nodes, its own terminals and
# shared memory.
mount_in tmpfs /dev -t tmpfs -o mode=0755,nosuid
for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
  IFS=: read -r name major minor <<<"$node"
  mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
done
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
ln -s pts/ptmx "$root/dev/ptmx"
mount_in devpts /dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5
mount_in tmpfs /dev/shm -t tmpfs -o mode=1777,nosuid,nodev

# in_root USER COMMAND: runs a shell command in the new system as USER, in a
# clean login environment, on the chosen cores.
in_root() {
  local user=$1 home=/root dir=/src/main ids=0:0
  if [ "$user" != root ]; then
    home=/home/$user
    dir=$home/src/main
    ids=$(stat -c %u:%g "$root$home")
  fi
  taskset -c "$cpus" chroot --userspec="$ids" --groups="${ids#*:}" "$root" \
    env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin \
    /bin/bash -c "cd $dir && $2"
}

failures=0
report() {
  printf '%-7s %-40s %6d s  %s\n' "$1" "$2" "$3" "$4"
  [ "$4" = passed ] || failures=$((failures + 1))
}

# The suite passes, and leaves nothing behind in /tmp.
run_tests() {
  local user=$1 log=$logs/$1-test.log began=$SECONDS result=passed before left
  before=$(ls -A "$root/tmp")
  in_root "$user" scripts/test.sh > "$log" 2>&1 < /dev/null || result=failed
  left=$(comm -13 <(echo "$before") <(ls -A "$root/tmp"))
  [ -z "$left" ] || result="failed: left in /tmp: $(echo $left)"
  report "$user" scripts/test.sh "$((SECONDS - began))" "$result"
  [ "$result" = passed ] || { tail -40 "$log" | sed 's/^/  | /'; echo "  (all of it: $log)"; }
}

# The demo builds, prints its banner with the URL of the port it chose and
# the lines that point wsadmin at it, and answers /; then it is stopped.
run_demo() {
  local user=$1 log=$logs/$1-demo.log began=$SECONDS result=failed url= lines
  setsid bash -c "$(declare -f in_root); root=$root cpus=$cpus; in_root $user 'exec scripts/demo.sh --listen 127.0.0.1:0'" \
    > "$log" 2>&1 < /dev/null &
  demo_pid=$!
  while [ $((SECONDS - began)) -lt "$demo_seconds" ] && kill -0 "$demo_pid" 2>/dev/null; do
    url=$(sed -n 's|^The web console: \(http[^ ]*/\) .*|\1|p' "$log" | head -1)
    if [ -n "$url" ]; then
      # It answers /, and wsadmin logs in from another directory after the
      # banner's export lines.
      if curl -fsS -o /dev/null --max-time 10 "$url"; then
        lines=$(sed -n 's/^  \(export \(WSADMIN_URL\|PATH\)=.*\)/\1;/p' "$log")
        in_root "$user" "cd / && $lines wsadmin login" > "$logs/$user-wsadmin.log" 2>&1 < /dev/null &&
          result=passed
      fi
      break
    fi
    sleep 1
  done
  kill -TERM -- "-$demo_pid" 2>/dev/null || true
  wait "$demo_pid" 2>/dev/null || true
  demo_pid=
  report "$user" "scripts/demo.sh --listen 127.0.0.1:0" "$((SECONDS - began))" "$result"
  [ "$result" = passed ] || { tail -20 "$log" | sed 's/^/  | /'; echo "  (all of it: $log)"; }
}

echo "fresh-check: $commit of $checkout on cores $cpus; logs in $logs/"
run_tests root
run_demo root
run_tests tester
run_demo tester
[ "$failures" = 0 ]
exit
}
