#!/usr/bin/env bash
# A small mutation run over the product's main units (ini/, webserver/,
# certs/, service/ and the foundation): each mutant of scripts/lib/mutants.py
# is one source edit, applied to a copy of the working tree, built
# incrementally and checked with the unit tests, then undone. Prints killed,
# survived and the score. By hand, not part of CI (about ten minutes).
#   scripts/mutate.sh [WORK_DIR [MUTANT_NUMBER...]]   default /tmp/zorv-mutate
# ZORV_JOBS sets the build parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
exec python3 scripts/lib/mutate.py "$@"
