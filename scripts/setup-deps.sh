#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need,
# only those that are missing. Run as root it installs them; run as another
# user with packages missing it prints the one command to run as root (with
# sudo or with su) and fails.
#   scripts/setup-deps.sh            packages for building, testing and the demo
#   scripts/setup-deps.sh --bench    also the benchmark tools
#   scripts/setup-deps.sh --cross armhf|arm64
#                                    also the cross compiler, the libraries of
#                                    that architecture (multiarch -dev packages,
#                                    after dpkg --add-architecture), qemu-user
#                                    and the Debian packaging tools
# clang with its sanitizer runtimes and gcovr are always installed: the suite
# runs the fuzz targets and prints the coverage (--fuzz and --coverage are
# accepted for older callers).
set -euo pipefail

packages=(g++ make cmake pkg-config binutils libcrypto++-dev libexpat1-dev zlib1g-dev libdeflate-dev
          libmicrohttpd-dev libgtest-dev libgmock-dev python3 python3-cryptography
          curl openssl clang-format git chromium clang libclang-rt-14-dev gcovr
          libcurl4-openssl-dev libcli11-dev ansible-core dpkg-dev lintian)
# The browser tests run on Node.js and install their packages with npm. A
# machine that has node (from any source) keeps its own, since a second one
# from Debian would conflict with it; Debian's nodejs comes without npm, so
# npm is asked for whenever node is Debian's or missing and npm is missing.
command -v node > /dev/null 2>&1 || packages+=(nodejs)
command -v npm > /dev/null 2>&1 || packages+=(npm)
usage() { echo "usage: $0 [--bench] [--cross armhf|arm64]... [--fuzz] [--coverage]" >&2; exit 2; }
# The target's libraries, as its multiarch -dev packages (CLI11 is headers only).
cross_packages=(libcrypto++-dev libexpat1-dev zlib1g-dev libdeflate-dev libmicrohttpd-dev libgtest-dev
                libgmock-dev libcurl4-openssl-dev)
architectures=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bench) packages+=(wrk libinih-dev hyperfine time valgrind gnuplot-nox linux-perf strace libssl-dev uuid-dev
                        nginx pigz) ;;
    --fuzz | --coverage) ;;  # part of the default set
    --cross)
      [ $# -ge 2 ] || usage
      case "$2" in armhf | arm64) ;; *) usage ;; esac
      architectures+=("$2")
      packages+=("crossbuild-essential-$2" qemu-user)
      for p in "${cross_packages[@]}"; do packages+=("$p:$2"); done
      shift ;;
    *) usage ;;
  esac
  shift
done

# A foreign architecture must be known to dpkg before its packages can be.
add_arch=()
for a in ${architectures[@]+"${architectures[@]}"}; do
  dpkg --print-foreign-architectures | grep -qx "$a" || add_arch+=("$a")
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
export DEBIAN_FRONTEND=noninteractive
# Several setups may run at once (parallel builds, CI steps): wait for the
# package database lock instead of failing.
apt_get() { apt-get -o DPkg::Lock::Timeout=900 "$@"; }
[ ${#missing[@]} -gt 0 ] || exit 0
install="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  # A system without package lists (a fresh minimal one), or one that has
  # just learnt an architecture, needs them first.
  if [ ${#add_arch[@]} -gt 0 ] || ! compgen -G '/var/lib/apt/lists/*_Packages*' > /dev/null; then
    install="apt-get update && $install"
  fi
  for a in ${add_arch[@]+"${add_arch[@]}"}; do install="dpkg --add-architecture $a && $install"; done
  echo "missing packages: ${missing[*]}" >&2
  echo "install them as root with one of (sudo, or su and the root password):" >&2
  echo "  sudo sh -c '$install'" >&2
  echo "  su -c '$install'" >&2
  exit 1
fi
if [ ${#add_arch[@]} -gt 0 ]; then
  for a in "${add_arch[@]}"; do dpkg --add-architecture "$a"; done
  apt_get update
fi
# nginx (the bench's peer; the package "nginx" is the server alone, none of
# the nginx-light/-core/-full module sets) would start as a system service
# on port 80 once installed. The bench runs its own on a loopback port, so
# while packages install here a policy-rc.d refuses every service start
# (when the machine has no policy of its own), and the nginx service is
# then disabled, so that it does not start at the next boot either.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [[ " ${missing[*]} " == *" nginx "* ]] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# set by setup-deps.sh while it installs packages\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  own_policy=$policy
  trap 'rm -f -- "$own_policy"' EXIT
fi
if ! apt_get install -y --no-install-recommends "${missing[@]}"; then
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi
if [[ " ${missing[*]} " == *" nginx "* ]]; then
  if command -v systemctl > /dev/null 2>&1; then systemctl disable nginx.service > /dev/null 2>&1 || true; fi
  if command -v update-rc.d > /dev/null 2>&1; then update-rc.d nginx disable > /dev/null 2>&1 || true; fi
fi
