#!/usr/bin/env bash
# Checks that the C++ files changed in this checkout are formatted as
# .clang-format says: the files changed since the merge base with BASE
# (default: the branch main when there is one, else HEAD), committed or not,
# and the untracked ones git does not ignore.
#
#   tests/format/check_format.sh [SOURCE_DIR]     ZORV_FORMAT_BASE=rev overrides BASE
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"
clang_format=${CLANG_FORMAT:-clang-format}

if ! git rev-parse --git-dir > /dev/null 2>&1; then
  echo "check_format: not a git checkout; nothing to compare against"
  exit 0
fi
base=${ZORV_FORMAT_BASE:-}
if [ -z "$base" ]; then
  if git rev-parse --verify --quiet main > /dev/null; then base=main; else base=HEAD; fi
fi
since=$(git merge-base "$base" HEAD)

mapfile -t files < <({ git diff --name-only --diff-filter=ACMR "$since" -- '*.cpp' '*.h'
                       git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
present=()
for f in "${files[@]}"; do [ -f "$f" ] && present+=("$f"); done
if [ ${#present[@]} -eq 0 ]; then
  echo "check_format: no changed C++ files since $base"
  exit 0
fi
if ! "$clang_format" --dry-run -Werror "${present[@]}"; then
  echo "check_format: run  $clang_format -i  on the files above" >&2
  exit 1
fi
echo "check_format: ${#present[@]} changed file(s) formatted"
