#!/usr/bin/env bash
# Runs the fuzz target of a fuzz build: run-fuzz.sh BUILD_DIR [libFuzzer options...]
#
# Makes the seed corpus with our volume builder (BUILD_DIR/fuzz/seeds), keeps
# what the fuzzer finds in BUILD_DIR/fuzz/corpus and writes any crashing or
# hanging input to BUILD_DIR/fuzz/artifacts/. Exits non-zero on a finding.
#
# The short run of the test suite:  run-fuzz.sh build/fuzz -runs=50000 -seed=1
# A long run on 11 cores (11 x 950000 = 10.45 million executions):
#   run-fuzz.sh build/fuzz -jobs=11 -workers=11 -runs=950000
#   grep -h '^Done' build/fuzz/fuzz/fuzz-*.log
set -euo pipefail
usage="usage: fuzz/run-fuzz.sh BUILD_DIR [libFuzzer options...]"
for arg in "$@"; do
  if [ "$arg" = --help ] || [ "$arg" = -h ]; then
    echo "$usage"
    exit 0
  fi
done
if [ "$#" -eq 0 ]; then
  printf 'run-fuzz.sh: missing argument\n%s\n' "$usage" >&2
  exit 2
fi
if [[ "$1" == -* ]]; then
  printf 'run-fuzz.sh: unknown option %s (the build folder comes first)\n%s\n' "$1" "$usage" >&2
  exit 2
fi
build=$1
shift
if [ ! -x "$build/fuzz/fuzz_volume" ]; then
  printf 'run-fuzz.sh: %s is no fuzz build (cmake --workflow --preset fuzz makes build/fuzz)\n%s\n' \
    "$build" "$usage" >&2
  exit 2
fi
work=$(cd "$build/fuzz" && pwd)
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$work/make_seed_corpus" "$work/seeds"
# Absolute paths: the target works in a scratch directory of its own; the
# logs of -jobs runs (fuzz-N.log) are written here.
cd "$work"
before=$(ls "$work/artifacts" | wc -l)
status=0
"$work/fuzz_volume" -timeout=10 -rss_limit_mb=2048 -max_len=2048 -artifact_prefix="$work/artifacts/" \
  "$@" "$work/corpus" "$work/seeds" || status=$?
# With -jobs the first process may succeed while a job found something.
if [ "$(ls "$work/artifacts" | wc -l)" -ne "$before" ]; then
  echo "run-fuzz.sh: new findings in $work/artifacts/:" && ls "$work/artifacts"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
