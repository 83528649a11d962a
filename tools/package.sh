#!/usr/bin/env bash
# Builds the release packages into build/packages/:
#   celdump_VERSION_amd64.deb   the Linux program and its manual page (Debian package)
#   celdump-VERSION-win32.zip   the 32-bit Windows program with README.txt and LICENSE.txt
#   celdump_VERSION_arm64.deb   the same Debian package for arm64 Linux
# The zip needs the i686 mingw-w64 cross compiler; the arm64 package the
# aarch64 cross compiler and, for its library dependencies, Debian's arm64
# libc6 and libstdc++6 (multiarch). Without them, each is skipped with a
# message. VERSION is project(VERSION) in CMakeLists.txt.
#
# Beside them it writes SHA256SUMS, which `sha256sum -c SHA256SUMS` checks.
# The same commit gives the same bytes whoever builds it, wherever and
# whenever (with the same compilers and tools): every time stamp in the
# packages is SOURCE_DATE_EPOCH, taken from the environment when set, else
# the time of the last commit, else (a source tree without git) the date of
# the top entry of packaging/changelog. CPack's work folders stay in the
# build trees (build/package-*/cpack/).
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"
takes_no_arguments "usage: bash tools/package.sh" "$@"
cd "$(dirname "$0")/.."
root=$(pwd -P)
if ! command -v strip-nondeterminism >/dev/null; then
  echo "package.sh: strip-nondeterminism is not installed (Debian: apt-get install strip-nondeterminism)" >&2
  exit 1
fi

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  epoch_from="the environment"
elif command -v git >/dev/null && [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  epoch_from="the last commit"
else
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)
  epoch_from="packaging/changelog"
fi
if ! [[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]]; then
  echo "package.sh: SOURCE_DATE_EPOCH is not a count of seconds: $SOURCE_DATE_EPOCH" >&2
  exit 1
fi
# The compilers, the linker and strip (the time in the PE header of the
# Windows program) and CPack (the times in the packages) read it.
export SOURCE_DATE_EPOCH
echo "package.sh: SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC'), from $epoch_from)"

rm -rf build/packages build/package-linux/cpack build/package-windows/cpack build/package-arm64/cpack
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

# The packages, out of CPack's work folders, and their checksums (in the
# order of the C locale, so that the list too is the same from build to build).
mkdir build/packages
shopt -s nullglob
made=(build/package-linux/cpack/*.deb build/package-windows/cpack/*.zip build/package-arm64/cpack/*.deb)
mv -- "${made[@]}" build/packages/
cd build/packages
export LC_ALL=C
# What CPack leaves to the builder, made the same for every one: the members
# of a .deb's outer archive have the modes of CPack's work files, which the
# umask masks; the zip's entries come in the order the folder lists them, with
# the builder's user id and the time in the local time zone. Here every member
# and entry gets mode 0644 (0755 if executable), owner 0 and the time
# SOURCE_DATE_EPOCH (in UTC), and the zip's entries go in name order.
debs=(*.deb)
zips=(*.zip)
strip-nondeterminism --normalizers=+ar --type ar --timestamp "$SOURCE_DATE_EPOCH" "${debs[@]}"
[ "${#zips[@]}" = 0 ] || strip-nondeterminism --type zip --timestamp "$SOURCE_DATE_EPOCH" "${zips[@]}"
sha256sum -- *.deb *.zip >SHA256SUMS
echo "== packages in build/packages:"
ls -l
