#!/usr/bin/env bash
# Builds the release packages into build/packages/:
#   celdump_VERSION_amd64.deb   the Linux program and its manual page (Debian package)
#   celdump-VERSION-win32.zip   the 32-bit Windows program with README.txt and LICENSE.txt
#   celdump_VERSION_arm64.deb   the same Debian package for arm64 Linux
# The zip needs the i686 mingw-w64 cross compiler; the arm64 package the
# aarch64 cross compiler and, for its library dependencies, Debian's arm64
# libc6 and libstdc++6 (multiarch). Without them, each is skipped with a
# message. VERSION is project(VERSION) in CMakeLists.txt.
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

echo "== arm64 Debian package (preset package-arm64)"
arm64_missing=()
for tool in aarch64-linux-gnu-g++ aarch64-linux-gnu-gcc; do
  command -v "$tool" >/dev/null || arm64_missing+=("$tool")
done
# dpkg-shlibdeps reads the dependencies off the symbols files of these.
for package in libc6:arm64 libstdc++6:arm64; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ] ||
    arm64_missing+=("$package")
done
if [ "${#arm64_missing[@]}" -eq 0 ]; then
  cmake --workflow --preset package-arm64
else
  echo "package.sh: SKIPPED the arm64 package: ${arm64_missing[*]} not installed" \
    "(Debian: apt-get install g++-aarch64-linux-gnu; dpkg --add-architecture arm64 &&" \
    "apt-get update && apt-get install libc6:arm64 libstdc++6:arm64)"
fi

echo "== packages in build/packages:"
ls -l build/packages
