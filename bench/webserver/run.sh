#!/bin/sh
# Builds the web server configuration benchmark in Release mode and runs it once.
# Usage: bench/webserver/run.sh [BUILD_DIR]   (default: build-bench beside this repo's root)
exec "$(dirname "$0")/../run-target.sh" ws_webserver_bench "$@"
