#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need,
# only those that are missing. Run as root it installs them; run as another
# user with packages missing it prints the one apt-get line to run and fails.
#   scripts/setup-deps.sh            packages for building, testing and the demo
#   scripts/setup-deps.sh --bench    also the benchmark tools
#   scripts/setup-deps.sh --fuzz     also clang for the fuzz targets
# It also installs the npm packages of the OpenAPI check into
# tests/openapi/node_modules (from its package-lock.json) when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ make cmake pkg-config binutils libcrypto++-dev libexpat1-dev zlib1g-dev
          libmicrohttpd-dev libgtest-dev libgmock-dev python3 python3-cryptography
          curl openssl libcurl4-openssl-dev libcli11-dev nodejs)
# Debian's nodejs comes without npm; a nodejs that brings its own npm needs
# no second one.
command -v npm >/dev/null 2>&1 || packages+=(npm)
for arg in "$@"; do
  case "$arg" in
    --bench) packages+=(wrk libinih-dev hyperfine time) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "usage: $0 [--bench] [--fuzz]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; run:" >&2
    echo "sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Several setups may run at once (parallel builds, CI steps): wait for the
  # package database lock instead of failing.
  apt_get() { apt-get -o DPkg::Lock::Timeout=900 "$@"; }
  if ! apt_get install -y --no-install-recommends "${missing[@]}"; then
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
  fi
fi

# The OpenAPI check's packages, exactly as locked, into the local folder.
if [ ! -d tests/openapi/node_modules/@apidevtools/swagger-parser ]; then
  npm ci --prefix tests/openapi --no-audit --no-fund --loglevel=error
fi
