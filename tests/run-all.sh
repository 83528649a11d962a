#!/usr/bin/env bash
# Builds celdump and runs every test suite. Exits non-zero when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== native build and tests (preset dev)"
cmake --workflow --preset dev

echo "== the same tests with AddressSanitizer and UndefinedBehaviorSanitizer (preset asan)"
cmake --workflow --preset asan

echo "== fuzz target, short run of fixed length (preset fuzz)"
cmake --workflow --preset fuzz
