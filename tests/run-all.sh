#!/usr/bin/env bash
# Builds celdump and runs every test suite. Exits non-zero when any fails.
#
# The Windows leg (the 32-bit Windows program built with the i686 mingw-w64
# cross compiler, its unit tests and the whole black-box suite run under wine)
# runs whenever the cross compiler and wine are installed. With
# CELDUMP_REQUIRE_WINDOWS=1 (as in CI) their absence is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== native build and tests (preset dev)"
cmake --workflow --preset dev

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
  exit 0
fi

echo "== Windows program, unit tests under wine (preset mingw)"
cmake --workflow --preset mingw
echo "== black-box suite against celdump.exe under wine (preset mingw-blackbox)"
cmake --workflow --preset mingw-blackbox
