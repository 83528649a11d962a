#!/usr/bin/env bash
# Builds the release packages into build/packages/:
#   celdump_VERSION_amd64.deb   the Linux program and its manual page (Debian package)
#   celdump-VERSION-win32.zip   the 32-bit Windows program with README.txt and LICENSE.txt
#   celdump_VERSION_arm64.deb   the same Debian package for arm64 Linux
#   celdump-VERSION.tgz         the WebAssembly program for node, as an npm package
#                               whose command is celdump
#   celdump-VERSION-web.zip     the browser page's folder, celdump-VERSION-web/
#   celdump-VERSION-sample.zip  the sample volume, celdump-VERSION-sample/ressci.000
#                               (a folder of its own to run any of the programs in)
# The zip needs the i686 mingw-w64 cross compiler; the arm64 package the
# aarch64 cross compiler and, for its library dependencies, Debian's arm64
# libc6 and libstdc++6 (multiarch); the npm package and the page emscripten,
# node and npm (which packs the npm package). Without them, each is skipped
# with a message. VERSION is
# project(VERSION) in CMakeLists.txt.
#
# Beside them it writes SHA256SUMS, which `sha256sum -c SHA256SUMS` checks.
# The same commit gives the same bytes whoever builds it, wherever and
# whenever (with the same compilers and tools): every time stamp in the
# packages is SOURCE_DATE_EPOCH, taken from the environment when set, else
# the time of the last commit, else (a source tree without git) the date of
# the top entry of packaging/changelog (npm packs its package with a fixed
# time of its own, 1985-10-26 08:15:00 UTC, as it packs every package). CPack's
# work folders stay in the build trees (build/package-*/cpack/), npm's and the
# page zip's in build/package-wasm/, the sample zip's in build/package-linux/.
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

rm -rf build/packages build/package-linux/cpack build/package-windows/cpack build/package-arm64/cpack \
  build/package-wasm/packed build/package-linux/packed
echo "== Debian package (preset package-linux)"
cmake --workflow --preset package-linux

# The sample volume (build/package-linux/sample/ressci.000, made by our own
# builder) in a folder of its own: strip-nondeterminism sets its entries'
# modes and times below.
echo "== the sample volume's zip (preset package-linux, target sample_volume)"
cmake --build build/package-linux --target sample_volume
(
  linux=build/package-linux
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
  top=celdump-$version-sample
  mkdir -p "$linux/packed/$top"
  cp "$linux/sample/ressci.000" "$linux/packed/$top/ressci.000"
  cd "$linux/packed"
  cmake -E tar cf "$top.zip" --format=zip -- "$top/ressci.000"
  rm -rf "${top:?}"
)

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

echo "== npm package and the page's zip (preset package-wasm)"
wasm_missing=()
for tool in em++ emcc em-config node npm; do
  command -v "$tool" >/dev/null || wasm_missing+=("$tool")
done
if [ "${#wasm_missing[@]}" -eq 0 ]; then
  cmake --workflow --preset package-wasm
  wasm=build/package-wasm
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$wasm/CMakeCache.txt")
  mkdir "$wasm/packed"
  # npm packs the modes it finds, which the umask masked: files 0644, the
  # command 0755 (and the sample's folder 0755). It reads no registry here
  # and runs no script of the package; its cache is a folder of its own,
  # removed afterwards.
  find "$wasm/npm-package" -type d -exec chmod 0755 {} +
  find "$wasm/npm-package" -type f -exec chmod 0644 {} +
  chmod 0755 "$wasm/npm-package/celdump.js"
  npm pack --ignore-scripts --offline --cache "$wasm/packed/npm-cache" --loglevel=warn \
    --pack-destination "$wasm/packed" "./$wasm/npm-package" >/dev/null
  rm -rf "$wasm/packed/npm-cache"
  # The page's folder as it is, with the licence, under one top folder.
  # strip-nondeterminism sets the entries' order, modes and times below.
  top=celdump-$version-web
  mkdir "$wasm/packed/$top"
  cp -R "$wasm/page/." "$wasm/packed/$top/"
  cp LICENSE "$wasm/packed/$top/LICENSE.txt"
  (
    cd "$wasm/packed"
    mapfile -t files < <(find "$top" -type f | LC_ALL=C sort)
    cmake -E tar cf "$top.zip" --format=zip -- "${files[@]}"
  )
  rm -rf "${wasm:?}/packed/$top"
else
  echo "package.sh: SKIPPED the npm package and the page's zip: ${wasm_missing[*]} not installed" \
    "(Debian: apt-get install emscripten nodejs node-acorn npm)"
fi

# The packages, out of CPack's work folders, and their checksums (in the
# order of the C locale, so that the list too is the same from build to build).
mkdir build/packages
shopt -s nullglob
made=(build/package-linux/cpack/*.deb build/package-linux/packed/*.zip build/package-windows/cpack/*.zip
  build/package-arm64/cpack/*.deb build/package-wasm/packed/*.tgz build/package-wasm/packed/*.zip)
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
mapfile -t packages < <(printf '%s\n' *.deb *.tgz *.zip | sort)
sha256sum -- "${packages[@]}" >SHA256SUMS
echo "== packages in build/packages:"
ls -l
