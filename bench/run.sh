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
usage="usage: bash bench/run.sh [--runs N] [--only a,b,c,d,e-10k,e-100k] [--work DIR]"
# misuse (tools/lib.sh).
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
# The options are checked before anything is built.
args=("$@")
while [ "$#" -gt 0 ]; do
  case "$1" in
    --help | -h) echo "$usage" && exit 0 ;;
    --runs)
      [ "$#" -ge 2 ] || misuse "missing value of --runs"
      [[ "$2" =~ ^[1-9][0-9]*$ ]] || misuse "not a number of runs: $2"
      shift 2
      ;;
    --only | --work)
      [ "$#" -ge 2 ] || misuse "missing value of $1"
      shift 2
      ;;
    -*) misuse "unknown option $1" ;;
    *) misuse "unexpected argument $1" ;;
  esac
done
set -- "${args[@]}"
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target celdump celdump_bench minimal_loop write_floor measured_start >/dev/null
exec build/release/bench/celdump_bench --work "${BENCH_WORK:-build/release/bench-work}" "$@"
