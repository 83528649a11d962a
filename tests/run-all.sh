#!/usr/bin/env bash
# Builds celdump and runs every test suite. Exits non-zero when any fails.
#
# First it checks that every tool and package the suite needs is there
# (tools/install-deps.sh, the one list of them) and installs what is missing
# with apt-get when it runs as root or sudo needs no password; otherwise it
# stops at once, naming what is missing and the command that installs it.
# CELDUMP_NO_INSTALL=1 makes it check only.
#
# Then come the native tests (preset dev), the same tests with
# AddressSanitizer and UndefinedBehaviorSanitizer (preset asan), and a short
# fuzz run of fixed length (preset fuzz).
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
# Last, the packages are built (tools/package.sh) and checked
# (tests/packaging/check-packages.sh; with CI=true the .deb is installed and
# removed again).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$#" -gt 0 ]; then
  case "$1" in
    --help | -h) echo "usage: bash tests/run-all.sh" && exit 0 ;;
    *) printf '%s\n' "run-all.sh: takes no arguments" "usage: bash tests/run-all.sh" >&2 && exit 2 ;;
  esac
fi

# CTest runs as many tests at once as the machine has processors (the test
# presets leave the count to CTEST_PARALLEL_LEVEL; without it, one at a time).
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

echo "== what the suite needs (tools/install-deps.sh)"
bash tools/install-deps.sh

echo "== native build and tests (preset dev)"
cmake --workflow --preset dev

echo "== the same tests with AddressSanitizer and UndefinedBehaviorSanitizer (preset asan)"
cmake --workflow --preset asan

echo "== fuzz targets, short runs of fixed length (preset fuzz)"
cmake --workflow --preset fuzz

if bash tools/install-deps.sh --has windows; then
  echo "== Windows program, unit tests under wine (preset mingw)"
  cmake --workflow --preset mingw
  echo "== black-box suite against celdump.exe under wine (preset mingw-blackbox)"
  cmake --workflow --preset mingw-blackbox
else
  # tools/install-deps.sh said what is missing and how to install it.
  echo "== Windows leg NOT run: the cross compiler or wine is not installed"
fi

if ! bash tools/install-deps.sh --has arm64; then
  # tools/install-deps.sh said what is missing and how to install it.
  echo "== arm64 leg NOT run: the aarch64 cross compiler or qemu-user is not installed"
else
  arm64_start=$SECONDS
  echo "== arm64 program, unit tests under qemu-aarch64 (preset arm64)"
  cmake --workflow --preset arm64
  echo "== black-box suite against the arm64 programs under qemu-aarch64 (preset arm64-blackbox)"
  cmake --workflow --preset arm64-blackbox
  echo "== arm64 leg done in $((SECONDS - arm64_start)) s"
fi

echo "== packages (tools/package.sh) and their checks"
bash tools/package.sh
bash tests/packaging/check-packages.sh
