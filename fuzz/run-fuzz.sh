#!/usr/bin/env bash
# Runs the fuzz target of a fuzz build: run-fuzz.sh BUILD_DIR [libFuzzer options...]
#
# Makes the seed corpus with our volume builder (BUILD_DIR/fuzz/seeds), keeps
# what the fuzzer finds in BUILD_DIR/fuzz/corpus and writes any crashing or
# hanging input to BUILD_DIR/fuzz/artifacts/. Exits non-zero on a finding.
#
# The short run of the test suite:  run-fuzz.sh build/fuzz -runs=50000 -seed=1
# A long run on 12 cores (12 x 900000 = 10.8 million executions):
#   run-fuzz.sh build/fuzz -jobs=12 -workers=12 -runs=900000
set -euo pipefail
build=$1
shift
work=$(cd "$build/fuzz" && pwd)
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$work/make_seed_corpus" "$work/seeds"
# Absolute paths: the target works in a scratch directory of its own; the
# logs of -jobs runs (fuzz-N.log) are written here.
cd "$work"
exec "$work/fuzz_volume" -timeout=10 -rss_limit_mb=2048 -max_len=2048 -artifact_prefix="$work/artifacts/" \
  "$@" "$work/corpus" "$work/seeds"
