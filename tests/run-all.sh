#!/usr/bin/env bash
# Builds celdump and runs every test suite. Exits non-zero when any fails.
#
# After the native tests, the same tests run with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan), and the fuzz target has a short
# run of fixed length (preset fuzz).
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

echo "== native build and tests (preset dev)"
cmake --workflow --preset dev

echo "== the same tests with AddressSanitizer and UndefinedBehaviorSanitizer (preset asan)"
cmake --workflow --preset asan

echo "== fuzz target, short run of fixed length (preset fuzz)"
cmake --workflow --preset fuzz

missing=()
for tool in i686-w64-mingw32-g++-posix i686-w64-mingw32-gcc-posix wine wineserver wineboot flock; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ "$(id -u)" = 0 ] && ! command -v setpriv >/dev/null 2>&1; then missing+=(setpriv); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "== Windows leg NOT run: ${missing[*]} not installed"
  echo "   (Debian: dpkg --add-architecture i386 && apt-get update &&"
  echo "    apt-get install g++-mingw-w64-i686 wine wine32:i386)"
  if [ "${CELDUMP_REQUIRE_WINDOWS:-0}" = 1 ]; then
    echo "== CELDUMP_REQUIRE_WINDOWS=1: the Windows leg is required"
    exit 1
  fi
else
  echo "== Windows program, unit tests under wine (preset mingw)"
  cmake --workflow --preset mingw
  echo "== black-box suite against celdump.exe under wine (preset mingw-blackbox)"
  cmake --workflow --preset mingw-blackbox
fi

arm64_missing=()
for tool in aarch64-linux-gnu-g++ aarch64-linux-gnu-gcc qemu-aarch64; do
  command -v "$tool" >/dev/null 2>&1 || arm64_missing+=("$tool")
done
if [ "${#arm64_missing[@]}" -gt 0 ]; then
  echo "== arm64 leg NOT run: ${arm64_missing[*]} not installed"
  echo "   (Debian: apt-get install g++-aarch64-linux-gnu qemu-user)"
  if [ "${CELDUMP_REQUIRE_ARM64:-0}" = 1 ]; then
    echo "== CELDUMP_REQUIRE_ARM64=1: the arm64 leg is required"
    exit 1
  fi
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
