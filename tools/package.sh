#!/usr/bin/env bash
# Builds the release packages into build/packages/:
#   celdump_VERSION_amd64.deb   the Linux program and its manual page (Debian package)
#   celdump-VERSION-win32.zip   the 32-bit Windows program with README.txt and LICENSE.txt
# The zip needs the i686 mingw-w64 cross compiler; without it, it is skipped
# with a message. VERSION is project(VERSION) in CMakeLists.txt.
set -euo pipefail
if [ "$#" -gt 0 ]; then
  case "$1" in
    --help | -h) echo "usage: bash tools/package.sh" && exit 0 ;;
    *) printf '%s\n' "package.sh: takes no arguments" "usage: bash tools/package.sh" >&2 && exit 2 ;;
  esac
fi
cd "$(dirname "$0")/.."

rm -rf build/packages
echo "== Debian package (preset package-linux)"
cmake --workflow --preset package-linux

echo "== Windows zip (preset package-windows)"
if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v i686-w64-mingw32-gcc-posix >/dev/null; then
  cmake --workflow --preset package-windows
else
  echo "package.sh: SKIPPED the Windows zip: the i686 mingw-w64 cross compiler" \
    "(i686-w64-mingw32-g++-posix) is not installed (Debian: apt-get install g++-mingw-w64-i686)"
fi

echo "== packages in build/packages:"
ls -l build/packages
