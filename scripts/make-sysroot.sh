#!/usr/bin/env bash
# Lays out a complete system root (the directory tree a controller would have
# under /) for the demo and the tests, from an install tree of the product
# (what `cmake --install` puts under its prefix: bin/, lib/).
#
#   scripts/make-sysroot.sh DIR [--install INSTALL_DIR | --build BUILD_DIR]
#                               [--admin-password-file FILE]
#
# DIR must not exist yet; it is never overwritten. Without --install the
# build BUILD_DIR (default: the checkout's build/) is installed into a
# staging directory of its own first, removed again at the end. Without a
# password file the admin password is generated and printed once.
#
# The work is done by the fragments scripts/sysroot.d/NN-*.sh, sourced in name
# order with these shell variables set: ROOT (absolute path of DIR),
# INSTALL_DIR (absolute), SOURCE_DIR (the checkout), ADMIN_PASSWORD_FILE
# (absolute, or empty). A fragment fails the whole run by failing a command.
set -euo pipefail

usage() {
  echo "usage: $0 DIR [--install INSTALL_DIR | --build BUILD_DIR] [--admin-password-file FILE]" >&2
  exit 2
}

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=""
INSTALL_DIR=""
ADMIN_PASSWORD_FILE=""
target=""

while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || usage; BUILD_DIR=$2; shift 2 ;;
    --install) [ $# -ge 2 ] || usage; INSTALL_DIR=$2; shift 2 ;;
    --admin-password-file) [ $# -ge 2 ] || usage; ADMIN_PASSWORD_FILE=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "$0: unknown option $1" >&2; usage ;;
    *) [ -z "$target" ] || usage; target=$1; shift ;;
  esac
done
[ -n "$target" ] || usage
if [ -n "$BUILD_DIR" ] && [ -n "$INSTALL_DIR" ]; then
  echo "$0: --build and --install exclude each other" >&2
  usage
fi

if [ -e "$target" ] || [ -L "$target" ]; then
  echo "$0: $target exists already; refusing to overwrite it" >&2
  exit 1
fi
if [ -n "$INSTALL_DIR" ]; then
  if [ ! -d "$INSTALL_DIR" ]; then
    echo "$0: install directory $INSTALL_DIR does not exist" >&2
    exit 1
  fi
  INSTALL_DIR=$(cd "$INSTALL_DIR" && pwd)
else
  BUILD_DIR=${BUILD_DIR:-$SOURCE_DIR/build}
  if [ ! -d "$BUILD_DIR" ]; then
    echo "$0: build directory $BUILD_DIR does not exist" >&2
    exit 1
  fi
  BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
fi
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
staging=""
# A half-made root is worse than none: remove it when a fragment fails.
trap 'status=$?; if [ $status -ne 0 ]; then rm -rf -- "$ROOT"; fi
      if [ -n "$staging" ]; then rm -rf -- "$staging"; fi' EXIT
umask 022

if [ -z "$INSTALL_DIR" ]; then
  # A staging directory per run: several roots may be made from one build at once.
  staging=$(mktemp -d "${TMPDIR:-/tmp}/zorv-stage-XXXXXX")
  if ! log=$(cmake --install "$BUILD_DIR" --prefix "$staging" 2>&1); then
    printf '%s\n' "$log" >&2
    echo "$0: installing $BUILD_DIR failed" >&2
    exit 1
  fi
  INSTALL_DIR=$staging
fi

export ROOT INSTALL_DIR SOURCE_DIR ADMIN_PASSWORD_FILE
for fragment in "$SOURCE_DIR"/scripts/sysroot.d/[0-9][0-9]-*.sh; do
  [ -e "$fragment" ] || continue
  # shellcheck source=/dev/null
  . "$fragment"
done
