#!/usr/bin/env bash
# The footprint on each architecture, each figure beside the same figure of
# the previous run:
#   bench/footprint/run.sh NATIVE_BUILD_DIR TABLE.md
# Stripped sizes of libws_sysadmin.so and wshost, the host's resident memory
# at start, after 100,000 mixed requests (and after the first tenth, the
# warm-up) and with 1,000 idle connections, and the time from exec to the
# first answered request (bench/footprint/footprint.py): natively (amd64,
# from NATIVE_BUILD_DIR, a Release build) and for armhf and arm64 (their
# presets, built here, run under qemu-user: memory and time include the
# emulator's). The figures go to NATIVE_BUILD_DIR/footprint.tsv; the
# previous run's are kept beside it as footprint.previous.tsv. REQUESTS and
# IDLE change the counts; JOBS the build parallelism (default 4).
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -eq 2 ] || { echo "usage: $0 NATIVE_BUILD_DIR TABLE.md" >&2; exit 2; }
native=$1
table=$2
requests=${REQUESTS:-100000}
idle=${IDLE:-1000}
jobs=${JOBS:-4}
figures=$native/footprint.tsv
previous=$native/footprint.previous.tsv
[ ! -f "$figures" ] || mv "$figures" "$previous"
: > "$figures"
work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-footprint-XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# measure ARCH BUILD_DIR STRIP EMULATOR...
measure() {
  local arch=$1 build=$2 strip=$3
  shift 3
  local file
  for file in lib/libws_sysadmin.so bin/wshost; do
    "$strip" -o "$work/stripped" "$build/$file"
    printf '%s\tsize-%s\t%s\tbytes\n' "$arch" "$(basename "$file")" "$(stat -c %s "$work/stripped")" >> "$figures"
  done
  ZORV_BUILD_DIR=$build ZORV_EMULATOR="$*" python3 bench/footprint/footprint.py "$requests" "$idle" |
    sed "s/^/$arch\t/" >> "$figures"
}

measure amd64 "$native" strip
for arch in armhf arm64; do
  scripts/setup-deps.sh --cross "$arch"
  cmake --preset "$arch" > /dev/null
  cmake --build --preset "$arch" -j"$jobs" > /dev/null
  case $arch in
    armhf) measure armhf build-armhf arm-linux-gnueabihf-strip qemu-arm -L / ;;
    arm64) measure arm64 build-arm64 aarch64-linux-gnu-strip qemu-aarch64 -L / ;;
  esac
done

# The table: one row a figure, per architecture this run and the previous.
awk -F'\t' -v previous="$previous" '
  BEGIN {
    while ((getline line < previous) > 0) { split(line, f, "\t"); old[f[1] "|" f[2]] = f[3] }
    names["size-libws_sysadmin.so"] = "libws_sysadmin.so, stripped"
    names["size-wshost"] = "wshost, stripped"
    names["rss-start"] = "host RSS at start"
    names["rss-warm"] = "host RSS after the warm-up (first tenth of the requests)"
    names["rss-requests"] = "host RSS after the mixed requests"
    names["rss-idle"] = "host RSS with the idle connections open"
    names["start-ms"] = "exec to the first answered request"
  }
  { value[$1 "|" $2] = $3; unit[$2] = $4; if (!($2 in seen)) { seen[$2] = 1; order[n++] = $2 } }
  END {
    print "| figure | unit | amd64 | previous | armhf (qemu) | previous | arm64 (qemu) | previous |"
    print "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |"
    for (i = 0; i < n; i++) {
      k = order[i]
      row = "| " names[k] " | " unit[k]
      split("amd64 armhf arm64", archs, " ")
      for (a = 1; a <= 3; a++) {
        key = archs[a] "|" k
        row = row " | " (key in value ? value[key] : "-") " | " (key in old ? old[key] : "-")
      }
      print row " |"
    }
  }' "$figures" > "$table"
cat "$table"
