#!/usr/bin/env bash
# A mutation run over the whole product (ini/, webserver/, certs/, service/,
# the foundation, the host and its parts, wsadmin, the console's modules and
# the Ansible modules): each mutant of scripts/lib/mutants.py is one source
# edit, applied to a copy of the working tree, built incrementally and
# checked with its unit or CTest tests, then undone. A mutant whose text no
# longer matches is reported and skipped; more than three such fail the run.
# Prints each result, a table per folder and the score. By hand (about an
# hour); the suite runs only the cheap check that every mutant still applies.
#   scripts/mutate.sh [WORK_DIR [MUTANT_NUMBER...]]   default /tmp/zorv-mutate
#   scripts/mutate.sh --check                         apply and revert each in memory
# ZORV_JOBS sets the build parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = --check ] || scripts/setup-deps.sh
exec python3 scripts/lib/mutate.py "$@"
