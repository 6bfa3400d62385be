#!/bin/sh
# Builds the INI benchmark in Release mode and runs it once.
# Usage: bench/ini/run.sh [BUILD_DIR]   (default: build-bench beside this repo's root)
exec "$(dirname "$0")/../run-target.sh" zorv_ini_bench "$@"
