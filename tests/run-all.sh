#!/usr/bin/env bash
# Builds celdump and runs every test suite. Exits non-zero when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== native build and tests (preset dev)"
cmake --workflow --preset dev

echo "== packages (tools/package.sh) and their checks"
bash tools/package.sh
bash tests/packaging/check-packages.sh
