#!/usr/bin/env bash
# The benchmark: builds the release program and the benchmark's helpers,
# generates the volumes with our builder and prints the results table.
#
#   bash bench/run.sh [--runs N] [--only a,b,c,d,e-10k,e-100k] [--work DIR]
#
# Volumes and bitmaps go to build/release/bench-work unless --work (or
# BENCH_WORK) names another folder; they need about 1.3 GB. Progress goes to
# standard error, the table to standard output. Needs strace.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target celdump celdump_bench minimal_loop write_floor >/dev/null
exec build/release/bench/celdump_bench --work "${BENCH_WORK:-build/release/bench-work}" "$@"
