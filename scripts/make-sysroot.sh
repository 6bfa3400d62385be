#!/usr/bin/env bash
# Lays out a complete system root (the directory tree a controller would have
# under /) for the demo and the tests, from the programs of one build.
#
#   scripts/make-sysroot.sh DIR [--build BUILD_DIR] [--admin-password-file FILE]
#
# DIR must not exist yet; it is never overwritten. BUILD_DIR defaults to the
# checkout's build/. Without a password file the admin password is generated
# and printed once.
#
# The work is done by the fragments scripts/sysroot.d/NN-*.sh, sourced in name
# order with these shell variables set: ROOT (absolute path of DIR),
# BUILD_DIR (absolute), SOURCE_DIR (the checkout), ADMIN_PASSWORD_FILE
# (absolute, or empty). A fragment fails the whole run by failing a command.
set -euo pipefail

usage() {
  echo "usage: $0 DIR [--build BUILD_DIR] [--admin-password-file FILE]" >&2
  exit 2
}

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR="$SOURCE_DIR/build"
ADMIN_PASSWORD_FILE=""
target=""

while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || usage; BUILD_DIR=$2; shift 2 ;;
    --admin-password-file) [ $# -ge 2 ] || usage; ADMIN_PASSWORD_FILE=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "$0: unknown option $1" >&2; usage ;;
    *) [ -z "$target" ] || usage; target=$1; shift ;;
  esac
done
[ -n "$target" ] || usage

if [ -e "$target" ] || [ -L "$target" ]; then
  echo "$0: $target exists already; refusing to overwrite it" >&2
  exit 1
fi
if [ ! -d "$BUILD_DIR" ]; then
  echo "$0: build directory $BUILD_DIR does not exist" >&2
  exit 1
fi
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
if [ -n "$ADMIN_PASSWORD_FILE" ]; then
  if [ ! -r "$ADMIN_PASSWORD_FILE" ]; then
    echo "$0: cannot read $ADMIN_PASSWORD_FILE" >&2
    exit 1
  fi
  ADMIN_PASSWORD_FILE=$(cd "$(dirname "$ADMIN_PASSWORD_FILE")" && pwd)/$(basename "$ADMIN_PASSWORD_FILE")
fi

mkdir -p "$(dirname "$target")"
mkdir "$target"
ROOT=$(cd "$target" && pwd)
# A half-made root is worse than none: remove it when a fragment fails.
trap 'status=$?; if [ $status -ne 0 ]; then rm -rf -- "$ROOT"; fi' EXIT
umask 022

export ROOT BUILD_DIR SOURCE_DIR ADMIN_PASSWORD_FILE
for fragment in "$SOURCE_DIR"/scripts/sysroot.d/[0-9][0-9]-*.sh; do
  [ -e "$fragment" ] || continue
  # shellcheck source=/dev/null
  . "$fragment"
done
