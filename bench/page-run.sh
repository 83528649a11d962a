#!/usr/bin/env bash
# The page's benchmark: builds the WebAssembly tree (the page, the node
# program, and the Linux program and volume writer beside them), then runs
# the page in each browser engine against the Linux and the node program
# (bench/page_bench.mjs) and prints its table.
#
#   bash bench/page-run.sh [--only NAME,...] [--engines chromium,firefox,webkit] [--runs N] [--profile]
#
# Each figure is the best of N runs (1 unless --runs says); --profile adds
# where main's time in the worker goes, request by request.
# Scenarios: one-cel bench-514M pictures-1200 palettes-100k pictures-100M
# pictures-200M pictures-500M pictures-1500M asks-65535 zeros-64M asks-10000
# cel-65535x4800 palettes-260000.
# Volumes and bitmaps go to build/wasm/page-bench-work (about 3 GB for the
# largest) unless BENCH_WORK names another folder. The browsers are the ones
# the build found (build/wasm/CMakeCache.txt, as the browser test uses them);
# one that an engine asked for needs and the build did not find stops the
# run, naming it. Needs what the wasm group of tools/install-deps.sh installs.
set -euo pipefail
usage="usage: bash bench/page-run.sh [--only NAME,...] [--engines chromium,firefox,webkit] [--runs N] [--profile]"
# fail and misuse (tools/lib.sh).
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --help | -h) echo "$usage" && exit 0 ;;
    --profile)
      export BENCH_PROFILE=1
      shift
      ;;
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
cmake --build --preset wasm --target web_page web_npm celdump celdump_native >/dev/null
build=$PWD/build/wasm
export BENCH_WORK=${BENCH_WORK:-$build/page-bench-work}
mkdir -p "$BENCH_WORK"
export CELDUMP_PAGE_DIR=$build/page CELDUMP_NODE_MODULES=$build/web/npm/node_modules
export CELDUMP_LINUX_PROGRAM=$build/native/celdump CELDUMP_NODE_PROGRAM=$build/celdump.js
export CELDUMP_MAKE_BENCH_VOLUME=$build/native/bench/make_bench_volume

# The browsers the build found, each for the engines that need it.
engines=",${BENCH_ENGINES:-chromium,firefox,webkit},"
for needed in CHROMIUM:chromium FIREFOX:firefox WEBKIT_DRIVER:webkit MINIBROWSER:webkit XVFB:webkit; do
  variable=CELDUMP_${needed%%:*}
  engine=${needed#*:}
  found=$(sed -n "s/^$variable:[A-Z]*=//p" "$build/CMakeCache.txt")
  if [ -z "$found" ] || [[ "$found" == *-NOTFOUND ]] || [ ! -x "$found" ]; then
    [[ "$engines" != *",$engine,"* ]] && continue
    fail "the build found no ${variable#CELDUMP_} for the $engine engine ($variable in" \
      "$build/CMakeCache.txt is '${found}'); bash tools/install-deps.sh installs the wasm group," \
      "or leave the engine out (--engines)"
  fi
  export "$variable=$found"
done
exec node bench/page_bench.mjs
