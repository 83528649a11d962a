#!/usr/bin/env bash
# Every tool and package the whole test suite needs, in this one list.
# tests/run-all.sh runs this first (and CI runs it through run-all.sh).
#
#   bash tools/install-deps.sh          check; install what is missing with apt-get
#                                       (as root, or through sudo when sudo needs no
#                                       password), in one go; where it cannot, name
#                                       what is missing and the command that installs
#                                       it, and exit 1
#   bash tools/install-deps.sh --check  check only, never install (as CELDUMP_NO_INSTALL=1)
#   bash tools/install-deps.sh --has LEG
#                                       exit 0 when LEG's packages are all there (1 if
#                                       not), print nothing
#
# The Windows, arm64 and WebAssembly legs are needed only when
# CELDUMP_REQUIRE_WINDOWS=1, CELDUMP_REQUIRE_ARM64=1 or CELDUMP_REQUIRE_WASM=1;
# otherwise, where they cannot be installed, this says so and exits 0, and the
# suite leaves that leg out.
set -euo pipefail

usage="usage: bash tools/install-deps.sh [--check | --has native|fuzz|packages|windows|arm64|wasm]"
# misuse and required (tools/lib.sh).
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

# One line per package: LEG PACKAGE CHECKS. CHECKS (separated by commas) tell
# that the package is there; each is
#   cmd:NAME       a command on PATH
#   file:PATH      a file
#   header:NAME    a header the C++ compiler finds
#   python:MODULE  a module the tests' python3 (CELDUMP_PYTHON) imports
#   clang-runtime  the fuzzer and sanitizer runtimes of the clang++ on PATH
# A package named with @ stands for the same package of the version of the
# clang++ on PATH (libclang-rt-14-dev for clang 14).
packages=(
  # native: the debug build with the unit and black-box tests (preset dev),
  # the same under the sanitizers (preset asan; GCC's runtimes come with g++),
  # the manual page's lint and the benchmark's smoke run, which counts requests
  # under strace. Pillow reads back every bitmap the tests make; python3
  # also writes the test command's summary. clang-format checks the C++ files'
  # format and shellcheck the shell scripts (tools/format.sh --check, which
  # checks the JavaScript too where node and npm, of the wasm group, are there).
  "native cmake cmd:cmake"
  "native ninja-build cmd:ninja"
  "native g++ cmd:g++"
  "native libgtest-dev header:gtest/gtest.h"
  "native python3-pil python:PIL.Image"
  "native strace cmd:strace"
  "native mandoc cmd:mandoc"
  "native clang-format cmd:clang-format"
  "native shellcheck cmd:shellcheck"
  # The test command's line of progress after a silent minute names what runs.
  "native procps cmd:ps"
  # fuzz: the fuzz target (preset fuzz): clang with libFuzzer and the
  # sanitizer runtimes of the same version.
  "fuzz clang cmd:clang++"
  "fuzz libclang-rt-@-dev clang-runtime"
  # packages: tools/package.sh and tests/packaging/check-packages.sh (the
  # .deb's library dependencies, its contents and lintian, the compressed
  # manual page, the type of celdump.exe, one package check at a time; the
  # time of the changelog's top entry, the .debs' outer archive and the zip's
  # entries made the same from build to build), and
  # tests/packaging/check-reproducible.sh (what differs between two builds).
  "packages dpkg-dev cmd:dpkg-shlibdeps,cmd:dpkg-deb,cmd:dpkg-parsechangelog"
  "packages file cmd:file"
  "packages lintian cmd:lintian"
  "packages gzip cmd:gzip,cmd:zcat"
  "packages util-linux cmd:flock"
  "packages strip-nondeterminism cmd:strip-nondeterminism"
  "packages diffoscope-minimal cmd:diffoscope"
  # man: tests/packaging/check-wasm-packages.sh finds the npm package's manual
  # page as a user would, beside the prefix's bin/ on PATH.
  "packages man-db cmd:man"
  # windows: the 32-bit Windows program (i686 mingw-w64, GoogleTest built
  # from Debian's sources), its tests under wine with its 32-bit part, run as
  # user 65534 when root (setpriv), one prefix set-up at a time (flock).
  "windows g++-mingw-w64-i686 cmd:i686-w64-mingw32-g++-posix,cmd:i686-w64-mingw32-gcc-posix"
  "windows googletest file:/usr/src/googletest/CMakeLists.txt"
  "windows wine cmd:wine,cmd:wineserver,cmd:wineboot"
  "windows wine32:i386 file:/usr/lib/wine/wine"
  "windows util-linux cmd:setpriv,cmd:flock"
  # arm64: the arm64 Linux program (aarch64 cross compiler, GoogleTest built
  # from Debian's sources), its tests under qemu's user mode; for the arm64
  # package's library dependencies, and to run its program as an arm64 machine
  # would, Debian's own arm64 libc6 and libstdc++6 (their symbols files).
  "arm64 g++-aarch64-linux-gnu cmd:aarch64-linux-gnu-g++,cmd:aarch64-linux-gnu-gcc"
  "arm64 googletest file:/usr/src/googletest/CMakeLists.txt"
  "arm64 qemu-user cmd:qemu-aarch64"
  "arm64 libc6:arm64 file:/usr/lib/aarch64-linux-gnu/libc.so.6"
  "arm64 libstdc++6:arm64 file:/usr/lib/aarch64-linux-gnu/libstdc++.so.6"
  # wasm: the WebAssembly program (emscripten, GoogleTest built from Debian's
  # sources), its unit tests and the black-box suite under node; emscripten's
  # optimiser parses JavaScript with node-acorn. The page's test drives
  # Debian's chromium and firefox-esr, headless, with a driver installed by
  # npm, and WebKitGTK's MiniBrowser (with libwebkit2gtk-4.1-0) through
  # webkit2gtk-driver on an Xvfb display.
  "wasm emscripten cmd:em++,cmd:emcc,cmd:em-config"
  "wasm node-acorn file:/usr/share/nodejs/acorn/package.json"
  "wasm nodejs cmd:node"
  "wasm googletest file:/usr/src/googletest/CMakeLists.txt"
  "wasm chromium cmd:chromium"
  "wasm firefox-esr cmd:firefox-esr"
  "wasm webkit2gtk-driver cmd:WebKitWebDriver"
  "wasm xvfb cmd:Xvfb"
  "wasm npm cmd:npm"
)
legs=(native fuzz packages windows arm64 wasm)

python=${CELDUMP_PYTHON:-/usr/bin/python3}

check() {
  local kind=${1%%:*} what=${1#*:}
  case "$kind" in
    cmd) command -v "$what" >/dev/null 2>&1 ;;
    file) [ -e "$what" ] ;;
    header)
      if command -v g++ >/dev/null 2>&1; then
        printf '#include <%s>\n' "$what" | g++ -std=c++20 -E -x c++ - -o /dev/null >/dev/null 2>&1
      else
        [ -e "/usr/include/$what" ]
      fi
      ;;
    python) "$python" -c "import $what" >/dev/null 2>&1 ;;
    clang-runtime)
      command -v clang++ >/dev/null 2>&1 || return 1
      local library path
      for library in fuzzer asan ubsan_standalone; do
        path=$(clang++ -print-file-name="libclang_rt.$library-$(uname -m).a" 2>/dev/null) || return 1
        [[ "$path" == /* ]] && [ -e "$path" ] || return 1
      done
      ;;
    *)
      echo "install-deps: unknown check $1" >&2
      exit 2
      ;;
  esac
}

# The major version of the clang++ on PATH, or of the clang that apt-get would
# install; empty when neither is known.
clang_version() {
  if command -v clang++ >/dev/null 2>&1; then
    local version
    version=$(clang++ -dumpversion 2>/dev/null) || true
    printf '%s\n' "${version%%.*}"
  elif command -v apt-cache >/dev/null 2>&1; then
    apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -1
  fi
}

# PACKAGE with @ replaced by the clang version. Where the archive has no
# libclang-rt-N-dev (older Ubuntu), the runtimes are in libclang-common-N-dev.
resolve() {
  local package=$1
  [[ "$package" == *@* ]] || { printf '%s\n' "$package"; return; }
  local version
  version=$(clang_version)
  if [ -z "$version" ]; then
    printf '%s\n' "${package/-@/}"
    return
  fi
  local named=${package/@/$version}
  if command -v apt-cache >/dev/null 2>&1 && [ "$named" = "libclang-rt-$version-dev" ] &&
    ! apt-cache show "$named" >/dev/null 2>&1 && apt-cache show "libclang-common-$version-dev" >/dev/null 2>&1; then
    named=libclang-common-$version-dev
  fi
  printf '%s\n' "$named"
}

# Fills missing_packages (and missing_required with the packages of the
# required legs) with the packages of which a check fails.
find_missing() {
  missing_packages=()
  missing_required=()
  missing_legs=()
  local line leg package checks item
  for line in "${packages[@]}"; do
    read -r leg package checks <<<"$line"
    local present=1
    IFS=, read -r -a items <<<"$checks"
    for item in "${items[@]}"; do
      check "$item" || { present=0; break; }
    done
    [ "$present" = 0 ] || continue
    package=$(resolve "$package")
    [[ " ${missing_packages[*]} " == *" $package "* ]] || missing_packages+=("$package")
    [[ " ${missing_legs[*]} " == *" $leg "* ]] || missing_legs+=("$leg")
    if required "$leg"; then
      [[ " ${missing_required[*]} " == *" $package "* ]] || missing_required+=("$package")
    fi
  done
}

mode=install
case "${1:-}" in
  "") ;;
  --help | -h)
    echo "$usage"
    exit 0
    ;;
  --check) mode=check ;;
  --has)
    [ "$#" -ge 2 ] || misuse "missing argument"
    [ "$#" -eq 2 ] || misuse "too many arguments"
    [[ " ${legs[*]} " == *" $2 "* ]] || misuse "no such leg: $2"
    for line in "${packages[@]}"; do
      read -r leg package checks <<<"$line"
      [ "$leg" = "$2" ] || continue
      IFS=, read -r -a items <<<"$checks"
      for item in "${items[@]}"; do check "$item" || exit 1; done
    done
    exit 0
    ;;
  *) misuse "unknown option $1" ;;
esac
[ "$#" -le 1 ] || misuse "too many arguments"
[ "${CELDUMP_NO_INSTALL:-0}" != 1 ] || mode=check

find_missing
if [ "${#missing_packages[@]}" = 0 ]; then
  echo "install-deps: everything the suite needs is installed"
  exit 0
fi

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
as_root=()
cannot=""
command="bash $self"
[ "$(id -u)" = 0 ] || command="sudo $command"
if [ "$mode" = check ]; then
  cannot="installing is switched off (CELDUMP_NO_INSTALL=1 or --check)"
elif ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg >/dev/null 2>&1; then
  cannot="this is not a Debian or Ubuntu system (no apt-get)"
  command="the system's own package manager, with its names for these packages"
elif [ "$(id -u)" = 0 ]; then
  :
elif command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
  as_root=(sudo -n)
else
  cannot="not root, and sudo needs a password or is not installed"
fi

if [ -n "$cannot" ]; then
  if [ "${#missing_required[@]}" -gt 0 ]; then
    {
      echo "install-deps: missing: ${missing_packages[*]} (Debian packages)"
      echo "install-deps: cannot install them: $cannot"
      echo "install-deps: install them with:  $command"
    } >&2
    exit 1
  fi
  echo "install-deps: left out: the ${missing_legs[*]} leg, missing ${missing_packages[*]}" \
    "($cannot); install them with:  $command"
  exit 0
fi

log=$(mktemp -t celdump-install-deps.XXXXXX)
failed() {
  echo "install-deps: $1 failed; its output (also in $log):" >&2
  tail -n 40 "$log" >&2
  exit 1
}
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
# Packages of another architecture (wine32:i386) need it added first.
added=""
for package in "${missing_packages[@]}"; do
  [[ "$package" == *:* ]] || continue
  architecture=${package#*:}
  if ! dpkg --print-foreign-architectures | grep -qx "$architecture" &&
    [ "$architecture" != "$(dpkg --print-architecture)" ]; then
    "${as_root[@]}" dpkg --add-architecture "$architecture" >>"$log" 2>&1 ||
      failed "dpkg --add-architecture $architecture"
    added+=" (the $architecture architecture added for $package)"
  fi
done
"${apt[@]}" update >>"$log" 2>&1 || failed "apt-get update"
# The clang version may be known only now, from the package lists.
find_missing
echo "install-deps: installing with apt-get: ${missing_packages[*]}$added"
"${apt[@]}" install -y --no-install-recommends "${missing_packages[@]}" >>"$log" 2>&1 ||
  failed "apt-get install"
find_missing
if [ "${#missing_packages[@]}" -gt 0 ]; then
  echo "install-deps: still missing after apt-get install: ${missing_packages[*]} (log: $log)" >&2
  exit 1
fi
rm -f "$log"
