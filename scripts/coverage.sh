#!/usr/bin/env bash
# Prints line and branch coverage per source folder, as the Markdown table
# the README shows, of the test build (the `test` preset, build-test/, which
# has gcc coverage), from the counts its test runs left since its counts were
# last cleared (scripts/test.sh clears them before its run); test sources and
# helpers, fuzz targets and benchmarks are left out. The full summary goes to
# build-test/coverage.json.
#   scripts/coverage.sh          the counts there are
#   scripts/coverage.sh --run    configures and builds the preset, clears the
#                                counts and runs every test first
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-test
case "${1:-}" in
  "") ;;
  --run)
    scripts/setup-deps.sh
    cmake --preset test >/dev/null
    cmake --build --preset test -j"${ZORV_JOBS:-$(nproc)}"
    find "$dir" -name '*.gcda' -delete
    ctest --preset test -j"${ZORV_JOBS:-$(nproc)}"
    ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac
if [ -z "$(find "$dir" -name '*.gcno' -print -quit 2>/dev/null)" ]; then
  echo "$dir has no coverage notes: build it with cmake --preset test && cmake --build --preset test" >&2
  exit 1
fi
# Notes of objects no test binary ran (left behind by a target that moved
# or went away) would be merged with the current ones; they are dropped.
find "$dir" -name '*.gcno' -print0 | while IFS= read -r -d '' note; do
  [ -e "${note%.gcno}.gcda" ] || rm -f -- "$note"
done
gcovr --root . --object-directory "$dir" -j"${ZORV_JOBS:-$(nproc)}" \
  --exclude '.*_test\.cpp$' --exclude '(.*/)?tests/' --exclude '(.*/)?fuzz/' --exclude '(.*/)?bench/' \
  --exclude '.*/testplugin/' --exclude '(.*/)?testing/' --exclude '.*/Test[A-Za-z]*\.h$' \
  --exclude 'certs/TestAuthLibrary\.cpp' --exclude '(.*/)?build[^/]*/' \
  --exclude-unreachable-branches --exclude-throw-branches \
  --json-summary "$dir/coverage.json" "$dir" >/dev/null
python3 - "$dir/coverage.json" <<'PY'
import json, os, sys
files = json.load(open(sys.argv[1]))["files"]
folders = {}
for f in files:
    d = os.path.dirname(f["filename"]) or "."
    t = folders.setdefault(d, [0, 0, 0, 0])
    t[0] += f["line_covered"]; t[1] += f["line_total"]
    t[2] += f["branch_covered"]; t[3] += f["branch_total"]
def pct(a, b):
    return "%d / %d (%.1f %%)" % (a, b, 100.0 * a / b) if b else "-"
# A Markdown table, the one the README shows.
print("| folder | lines | branches |")
print("|---|---|---|")
total = [0, 0, 0, 0]
for d in sorted(folders):
    t = folders[d]
    total = [x + y for x, y in zip(total, t)]
    print("| %s | %s | %s |" % (d, pct(t[0], t[1]), pct(t[2], t[3])))
t = total
print("| all | %s | %s |" % (pct(t[0], t[1]), pct(t[2], t[3])))
PY
