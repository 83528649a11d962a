#!/usr/bin/env bash
# Builds celdump and runs every test suite, leg by leg, and ends with a
# summary: one line per leg (its tests passed, failed and skipped, and its
# time), every skipped test with its reason, and the totals. Exits non-zero
# when a leg fails; the first that fails ends the run (the summary names it).
#
# First it checks that every tool and package the suite needs is there
# (tools/install-deps.sh, the one list of them) and installs what is missing
# with apt-get when it runs as root or sudo needs no password; otherwise it
# stops at once, naming what is missing and the command that installs it.
# CELDUMP_NO_INSTALL=1 makes it check only.
#
# Then come the format of the C++ files (tools/format.sh --check), the native
# tests (preset dev), the same tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan), and a short fuzz run of fixed
# length (preset fuzz).
#
# The Windows leg (the 32-bit Windows program built with the i686 mingw-w64
# cross compiler, its unit tests and the whole black-box suite run under wine)
# runs whenever the cross compiler and wine are installed. With
# CELDUMP_REQUIRE_WINDOWS=1 (as in CI) their absence is a failure.
#
# The arm64 leg (the arm64 Linux program built with the aarch64 cross
# compiler, its unit tests and the whole black-box suite run under
# qemu-aarch64) runs whenever the cross compiler and qemu are installed. With
# CELDUMP_REQUIRE_ARM64=1 (as in CI) their absence is a failure.
#
# The WebAssembly leg (the program built with emscripten, its unit tests and
# the whole black-box suite run under node, and the browser page tested in
# headless Chromium) runs whenever the packages of the wasm group are
# installed. With CELDUMP_REQUIRE_WASM=1 (as in CI) their absence is a
# failure.
#
# Last, the packages are built (tools/package.sh) and checked
# (tests/packaging/check-packages.sh; with CI=true the .deb is installed and
# removed again), and built twice more, as two other builders would, to the
# same bytes (tests/packaging/check-reproducible.sh).
#
# A new leg is one line at the end: leg NAME COMMAND... (see leg below).
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
takes_no_arguments "usage: bash tests/run-all.sh" "$@"

# CTest runs as many tests at once as the machine has processors (the test
# presets leave the count to CTEST_PARALLEL_LEVEL; without it, one at a time).
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# Each leg's record (name, exit status, seconds, the JUnit files of its
# tests) for the closing summary, tests/summary.py. The JUnit files of an
# earlier run are not this run's.
results=$(mktemp -d -t celdump-run-all.XXXXXX)
rm -f build/*/junit.xml
run_started=$SECONDS
running=""

# leg NAME COMMAND...: runs one leg of the suite. Its tests are the ones CTest
# reports in the JUnit files (junit.xml in the build tree, as every test preset
# asks) written while it runs; a leg without them counts as one test. The
# first leg that fails ends the run, after the summary.
leg() {
  local name=$1 status
  shift
  echo "== $name: $*"
  running=$name
  touch "$results/$name.started"
  local started=$SECONDS
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  local junit=""
  if [ -d build ]; then
    junit=$(find build -mindepth 2 -maxdepth 2 -name junit.xml -newer "$results/$name.started" |
      sort | tr '\n' ' ')
  fi
  printf '%s\t%s\t%s\t%s\n' "$name" "$status" "$((SECONDS - started))" "$junit" >>"$results/legs"
  [ "$status" = 0 ] || exit "$status"
  running=""
}

# not_run NAME REASON: a leg left out, with the reason, in the summary.
not_run() {
  echo "== $1 NOT run: $2"
  printf '%s\tnot-run\t0\t%s\n' "$1" "$2" >>"$results/legs"
}

summary() {
  local status=$?
  [ -z "$running" ] || echo "== the $running leg failed (exit status $status); the run stops here"
  # The python3 of the tests (tools/install-deps.sh installs it).
  local python=${CELDUMP_PYTHON:-/usr/bin/python3}
  if [ -e "$results/legs" ] && [ -x "$python" ]; then
    "$python" tests/summary.py "$results/legs" "$((SECONDS - run_started))" || status=1
  elif [ -e "$results/legs" ]; then
    # No python3 yet (the first leg installs it): the legs as recorded.
    echo "== summary"
    local name code seconds
    while IFS=$'\t' read -r name code seconds _; do
      echo "  $name: exit status $code, $seconds s"
    done <"$results/legs"
  fi
  rm -rf "$results"
  exit "$status"
}
trap summary EXIT

run_windows() {
  cmake --workflow --preset mingw          # the Windows program, its unit tests under wine
  cmake --workflow --preset mingw-blackbox # the black-box suite against celdump.exe under wine
}
run_arm64() {
  cmake --workflow --preset arm64          # the arm64 program, its unit tests under qemu-aarch64
  cmake --workflow --preset arm64-blackbox # the black-box suite against it under qemu-aarch64
}
run_wasm() {
  cmake --workflow --preset wasm          # the WebAssembly program, its unit tests under node, the page in Chromium
  cmake --workflow --preset wasm-blackbox # the black-box suite against celdump.js under node
}
run_packages() {
  bash tools/package.sh
  bash tests/packaging/check-packages.sh
  bash tests/packaging/check-reproducible.sh
}

# What the suite needs (tools/install-deps.sh).
leg needs bash tools/install-deps.sh
# The C++ files formatted as .clang-format says.
leg format bash tools/format.sh --check
# The native build and tests.
leg dev cmake --workflow --preset dev
# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer.
leg asan cmake --workflow --preset asan
# The fuzz targets, short runs of fixed length.
leg fuzz cmake --workflow --preset fuzz
# The Windows program under wine; tools/install-deps.sh said what is missing.
if bash tools/install-deps.sh --has windows; then
  leg windows run_windows
else
  not_run windows "the cross compiler or wine is not installed"
fi
# The arm64 program under qemu-aarch64.
if bash tools/install-deps.sh --has arm64; then
  leg arm64 run_arm64
else
  not_run arm64 "the aarch64 cross compiler or qemu-user is not installed"
fi
# The WebAssembly program under node, and the page that runs it in headless
# Chromium (CELDUMP_REQUIRE_WASM=1, as in CI, makes their packages required).
if bash tools/install-deps.sh --has wasm; then
  leg wasm run_wasm
else
  not_run wasm "emscripten, node or another package of the wasm group is not installed"
fi
# The packages (tools/package.sh) and their checks.
leg packages run_packages
