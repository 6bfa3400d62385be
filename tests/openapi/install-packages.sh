#!/bin/sh
# Installs the OpenAPI check's npm packages into tests/openapi/node_modules
# (and nowhere else) when they are missing or older than package-lock.json.
set -e
cd "$(dirname "$0")"
if [ ! -d node_modules/@apidevtools/swagger-parser ] ||
   [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
