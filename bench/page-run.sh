#!/usr/bin/env bash
# The page's benchmark: builds the WebAssembly tree (the page, the node
# program, and the Linux program and volume writer beside them), then runs
# the page in each browser engine against the Linux and the node program
# (bench/page_bench.mjs) and prints its table.
#
#   bash bench/page-run.sh [--only NAME,...] [--engines chromium,firefox,webkit] [--runs N]
#
# Each figure is the best of N runs (1 unless --runs says).
# Scenarios: one-cel pictures-100M pictures-200M pictures-500M pictures-1500M asks-65535 zeros-64M.
# Volumes and bitmaps go to build/wasm/page-bench-work (about 3 GB for the
# largest) unless BENCH_WORK names another folder. Needs what the wasm group
# of tools/install-deps.sh installs.
set -euo pipefail
usage="usage: bash bench/page-run.sh [--only NAME,...] [--engines chromium,firefox,webkit] [--runs N]"
misuse() {
  printf 'page-run.sh: %s\n%s\n' "$1" "$usage" >&2
  exit 2
}
while [ "$#" -gt 0 ]; do
  case "$1" in
    --help | -h) echo "$usage" && exit 0 ;;
    --only | --engines | --runs)
      [ "$#" -ge 2 ] || misuse "missing value of $1"
      case "$1" in
        --only) export BENCH_ONLY="$2" ;;
        --engines) export BENCH_ENGINES="$2" ;;
        *) export BENCH_RUNS="$2" ;;
      esac
      shift 2
      ;;
    *) misuse "unexpected argument $1" ;;
  esac
done
cd "$(dirname "$0")/.."

cmake --preset wasm >/dev/null
cmake --build --preset wasm --target web_page celdump celdump_native >/dev/null
build=$PWD/build/wasm
export BENCH_WORK=${BENCH_WORK:-$build/page-bench-work}
mkdir -p "$BENCH_WORK"
export CELDUMP_PAGE_DIR=$build/page CELDUMP_NODE_MODULES=$build/web/npm/node_modules
export CELDUMP_LINUX_PROGRAM=$build/native/celdump CELDUMP_NODE_PROGRAM=$build/celdump.js
export CELDUMP_MAKE_BENCH_VOLUME=$build/native/bench/make_bench_volume
CELDUMP_CHROMIUM=$(command -v chromium)
CELDUMP_FIREFOX=$(command -v firefox-esr)
CELDUMP_WEBKIT_DRIVER=$(command -v WebKitWebDriver)
CELDUMP_XVFB=$(command -v Xvfb)
export CELDUMP_CHROMIUM CELDUMP_FIREFOX CELDUMP_WEBKIT_DRIVER CELDUMP_XVFB
CELDUMP_MINIBROWSER=$(ls /usr/lib/*/webkit2gtk-4.1/MiniBrowser | head -1)
export CELDUMP_MINIBROWSER
exec node bench/page_bench.mjs
