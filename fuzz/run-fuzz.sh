#!/usr/bin/env bash
# Runs a fuzz target of a fuzz build: run-fuzz.sh BUILD_DIR TARGET [libFuzzer options...]
#
# TARGET is fuzz_volume (the input is the whole volume) or fuzz_volume_2gib
# (the input just below 2 GiB in a sparse volume). Makes the target's seed
# corpus with our volume builder (BUILD_DIR/fuzz/runs/TARGET/seeds), keeps what the
# fuzzer finds in BUILD_DIR/fuzz/runs/TARGET/corpus and writes any crashing or
# hanging input to BUILD_DIR/fuzz/runs/TARGET/artifacts/. Exits non-zero on a finding.
#
# The short runs of the test suite:  run-fuzz.sh build/fuzz TARGET -runs=50000 -seed=1
# A long run on 8 cores (8 jobs of 18 minutes each):
#   run-fuzz.sh build/fuzz fuzz_volume_2gib -jobs=8 -workers=8 -max_total_time=1080
#   grep -h '^Done' build/fuzz/fuzz/runs/fuzz_volume_2gib/fuzz-*.log
set -euo pipefail
usage="usage: fuzz/run-fuzz.sh BUILD_DIR fuzz_volume|fuzz_volume_2gib [libFuzzer options...]"
# misuse (tools/lib.sh).
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
for arg in "$@"; do
  if [ "$arg" = --help ] || [ "$arg" = -h ]; then
    echo "$usage"
    exit 0
  fi
done
[ "$#" -gt 0 ] || misuse "missing argument"
[ "$#" -ge 2 ] || misuse "missing argument (the fuzz target)"
[[ "$1" != -* ]] || misuse "unknown option $1 (the build folder comes first)"
build=$1
target=$2
shift 2
case "$target" in
  fuzz_volume) seeds=() ;;
  fuzz_volume_2gib) seeds=(--near-2gib) ;;
  *) misuse "no fuzz target $target" ;;
esac
[ -x "$build/fuzz/$target" ] ||
  misuse "$build is no fuzz build (cmake --workflow --preset fuzz makes build/fuzz)"
bin=$(cd "$build/fuzz" && pwd)
work=$bin/runs/$target
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$bin/make_seed_corpus" "${seeds[@]}" "$work/seeds"
# Absolute paths: the target works in a scratch directory of its own; the
# logs of -jobs runs (fuzz-N.log) are written here.
cd "$work"
before=$(ls "$work/artifacts" | wc -l)
status=0
"$bin/$target" -timeout=10 -rss_limit_mb=2048 -max_len=2048 -artifact_prefix="$work/artifacts/" \
  "$@" "$work/corpus" "$work/seeds" || status=$?
# With -jobs the first process may succeed while a job found something.
if [ "$(ls "$work/artifacts" | wc -l)" -ne "$before" ]; then
  echo "run-fuzz.sh: new findings in $work/artifacts/:" && ls "$work/artifacts"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
