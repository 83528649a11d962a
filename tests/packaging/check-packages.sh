#!/usr/bin/env bash
# Checks what tools/package.sh built (run it first):
#   0. build/packages holds the packages and their SHA256SUMS, and nothing
#      else, and the list checks them;
#   0b. the sample zip holds the folder celdump-VERSION-sample/ with the
#      sample volume of our own builder and nothing else, and the program run
#      in the unpacked folder lists it and writes its bitmaps;
#   1. `cmake --install` of the Linux build puts the program, its manual page
#      and the licence in place, and the installed program works;
#   2. the Debian package holds the same files under the project's version.
#      With CI=true (or CELDUMP_CHECK_DEB=1, as root) it is installed with
#      dpkg -i, the installed program must list the sample volume and write
#      its bitmaps exactly as the build's own program does, and dpkg -r must
#      take every file away again;
#   3. the arm64 Debian package holds the same files for arm64: an aarch64
#      program whose every library is a dependency, on the Debian package
#      that has it, in a version that has the symbols the program needs, and
#      the same manual page and documents; lintian passes it; and its program,
#      run under qemu-aarch64 with Debian's arm64 libraries, gives the same
#      listing and bitmaps;
#   4. the Windows zip holds celdump.exe, README.txt and LICENSE.txt, and the
#      .exe run under wine gives the same listing and bitmaps; every Command
#      Prompt line of README.txt and README.md, run under wine's cmd in
#      folders that carry a planted node.bat, celdump.com and the like, runs
#      the program and prints what the documents show, and no planted file
#      runs (tests/packaging/check_windows_commands.py).
#   Without the arm64 package or the zip, or the tools to run them, 3 and 4
#   are skipped with a message, except where that leg is required (in CI,
#   or with CELDUMP_REQUIRE_ARM64=1 or CELDUMP_REQUIRE_WINDOWS=1), where that
#   fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build/package-linux
packages=$root/build/packages

# say, ok, skip, fail and required (tools/lib.sh).
# shellcheck source=tools/lib.sh
. tools/lib.sh

in_ci=0
[ "${CI:-}" = true ] && in_ci=1
check_deb=$in_ci
[ "${CELDUMP_CHECK_DEB:-}" = 1 ] && check_deb=1

[ -x "$build/celdump" ] || fail "no $build/celdump: run tools/package.sh first"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

work=$(mktemp -d)
deb_installed=0
wine_started=0
cleanup() {
  if [ "$wine_started" = 1 ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  if [ "$deb_installed" = 1 ]; then dpkg -r celdump >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# lintian on the package `$1`: errors and warnings fail; informational tags
# are shown.
lint() {
  if ! command -v lintian >/dev/null; then
    skip "lintian (not installed)"
    return
  fi
  bash "$root/tests/packaging/lint-package.sh" "$1" || fail "lintian finds faults in $1"
  ok "lintian passes $(basename "$1")"
}

# The expected outcome: the build's own program run on the sample volume. The
# package build makes only what it ships; the sample volume's tool is built
# here, in the same tree.
cmake --build "$build" --target make_sample_volume >/dev/null ||
  fail "make_sample_volume does not build in $build"
"$build/tools/make_sample_volume" "$work/ressci.000"
mkdir "$work/expected"
cp "$work/ressci.000" "$work/expected/"
(cd "$work/expected" && "$build/celdump" >"$work/expected.out") ||
  fail "the build's celdump failed on the sample volume"
[ "$(wc -l <"$work/expected.out")" -ge 5 ] || fail "the sample listing is too short"
compgen -G "$work/expected/*.bmp" >/dev/null || fail "the sample volume gave no bitmap files"

# Runs `$@` in a fresh folder holding the sample volume and demands exit status
# 0, the expected standard output byte for byte, an unchanged volume and the
# same bitmap files with the same bytes.
same_run() {
  local what=$1
  shift
  local dir=$work/run-$RANDOM
  mkdir "$dir"
  cp "$work/ressci.000" "$dir/"
  local status=0
  (cd "$dir" && "$@" >"$work/actual.out" </dev/null) || status=$?
  [ "$status" -eq 0 ] || fail "$what: exit status $status"
  cmp "$work/expected.out" "$work/actual.out" || fail "$what: the listing differs"
  diff -r "$work/expected" "$dir" || fail "$what: the files written differ"
  ok "$what: same listing ($(wc -l <"$work/actual.out") lines) and files ($(ls "$dir" | wc -l))"
}

echo "== build/packages"
[ -f "$packages/SHA256SUMS" ] || fail "no $packages/SHA256SUMS"
(cd "$packages" && sha256sum --quiet -c SHA256SUMS) || fail "$packages/SHA256SUMS does not verify"
listed=$(awk '{print $2}' "$packages/SHA256SUMS" | LC_ALL=C sort)
present=$(find "$packages" -mindepth 1 -maxdepth 1 ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort)
[ "$listed" = "$present" ] ||
  fail "$packages holds other files than SHA256SUMS names:" $'\n'"$(diff <(echo "$listed") <(echo "$present"))"
ok "SHA256SUMS checks every file in $packages:" $listed

echo "== the sample zip"
sample_zip=$packages/celdump-$version-sample.zip
[ -f "$sample_zip" ] || fail "no $sample_zip"
mkdir "$work/sample-zip"
(cd "$work/sample-zip" && cmake -E tar xf "$sample_zip")
held=$(cd "$work/sample-zip" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$held" = "d celdump-$version-sample f celdump-$version-sample/ressci.000 " ] ||
  fail "$(basename "$sample_zip") holds $held"
sample_dir=$work/sample-zip/celdump-$version-sample
cmp "$work/ressci.000" "$sample_dir/ressci.000" ||
  fail "$(basename "$sample_zip"): ressci.000 is not the sample volume of make_sample_volume"
# As the README has it: cd into the unpacked folder and run the program there.
(cd "$sample_dir" && "$build/celdump" >"$work/sample-zip.out" </dev/null) ||
  fail "the program failed in the unpacked $(basename "$sample_zip")"
cmp "$work/expected.out" "$work/sample-zip.out" || fail "the unpacked sample's listing differs"
diff -r "$work/expected" "$sample_dir" || fail "the unpacked sample's folder differs after the run"
ok "$(basename "$sample_zip") holds celdump-$version-sample/ressci.000, the sample volume;" \
  "run there: $(wc -l <"$work/sample-zip.out") lines, $(compgen -G "$sample_dir/*.bmp" | wc -l) bitmaps"

echo "== cmake --install"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/celdump share/man/man1/celdump.1.gz share/doc/celdump/copyright \
  share/doc/celdump/changelog.gz; do
  [ -f "$prefix/$file" ] || fail "cmake --install did not install $file"
done
cmp -s "$root/LICENSE" "$prefix/share/doc/celdump/copyright" || fail "copyright is not LICENSE"
zcat "$prefix/share/man/man1/celdump.1.gz" | grep -qx "\.Os celdump $version" ||
  fail "the installed manual page does not carry version $version"
same_run "installed program" "$prefix/bin/celdump"

echo "== Debian package"
deb=$packages/celdump_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
[ "$(dpkg-deb -f "$deb" Package)" = celdump ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
installed_files=(/usr/bin/celdump /usr/share/man/man1/celdump.1.gz /usr/share/doc/celdump/copyright
  /usr/share/doc/celdump/changelog.gz)
contents=$(dpkg-deb -c "$deb")
for file in "${installed_files[@]}"; do
  grep -q " \.$file\$" <<<"$contents" || fail "the package lacks $file"
done
ok "$(basename "$deb") holds ${installed_files[*]}"
zcat "$prefix/share/doc/celdump/changelog.gz" | head -1 | grep -q "^celdump ($version) " ||
  fail "packaging/changelog does not begin with version $version"
lint "$deb"

if [ "$check_deb" = 1 ]; then
  [ "$(id -u)" = 0 ] || fail "dpkg -i needs root"
  # One package check at a time on a machine: they install the same package.
  exec 9>/run/lock/celdump-package-check
  flock -w 900 9 || fail "another package check holds /run/lock/celdump-package-check"
  if dpkg-query -W -f='${db:Status-Status}' celdump 2>/dev/null | grep -qx installed; then
    fail "a celdump package is installed already; remove it first (dpkg -r celdump)"
  fi
  for file in "${installed_files[@]}"; do
    [ ! -e "$file" ] || fail "$file exists before the package is installed"
  done
  # Some images tell dpkg to leave out manual pages and documentation;
  # this package's own are part of what is checked.
  deb_installed=1
  dpkg --path-include='/usr/share/man/man1/celdump.1.gz' \
    --path-include='/usr/share/doc/celdump/*' -i "$deb" >/dev/null
  for file in "${installed_files[@]}"; do
    [ -f "$file" ] || fail "dpkg -i did not install $file"
  done
  [ "$(command -v celdump)" = /usr/bin/celdump ] || fail "celdump is not /usr/bin/celdump on PATH"
  if command -v man >/dev/null; then
    [ "$(man -w celdump)" = /usr/share/man/man1/celdump.1.gz ] || fail "man does not find the page"
  fi
  ok "dpkg -i installed ${installed_files[*]}"
  same_run "program from the package" celdump
  dpkg -r celdump >/dev/null
  deb_installed=0
  for file in "${installed_files[@]}"; do
    [ ! -e "$file" ] || fail "dpkg -r left $file behind"
  done
  status=$(dpkg-query -W -f='${db:Status-Status}' celdump 2>/dev/null || true)
  [ "$status" = not-installed ] || [ -z "$status" ] || fail "after dpkg -r the package is $status"
  ok "dpkg -r removed the package and its files"
else
  skip "installing the .deb (runs when CI=true or CELDUMP_CHECK_DEB=1)"
fi

echo "== arm64 Debian package"
arm64_deb=$packages/celdump_${version}_arm64.deb
arm64_tools=()
for tool in aarch64-linux-gnu-objdump qemu-aarch64; do
  command -v "$tool" >/dev/null || arm64_tools+=("$tool")
done
if [ ! -f "$arm64_deb" ]; then
  ! required arm64 || fail "no $arm64_deb"
  skip "no $arm64_deb (tools/package.sh builds it when the aarch64 cross compiler and Debian's arm64 libc6 and libstdc++6 are installed)"
elif [ "${#arm64_tools[@]}" -gt 0 ]; then
  ! required arm64 || fail "${arm64_tools[*]} not installed"
  skip "checking $(basename "$arm64_deb") (${arm64_tools[*]} not installed)"
else
  [ "$(dpkg-deb -f "$arm64_deb" Package)" = celdump ] || fail "arm64 package name"
  [ "$(dpkg-deb -f "$arm64_deb" Version)" = "$version" ] || fail "arm64 package version is not $version"
  [ "$(dpkg-deb -f "$arm64_deb" Architecture)" = arm64 ] ||
    fail "the arm64 package's architecture is $(dpkg-deb -f "$arm64_deb" Architecture)"
  # The same files as the amd64 package, and the same bytes but the program's.
  paths() { dpkg-deb -c "$1" | awk '{print $1, $6}'; }
  diff <(paths "$deb") <(paths "$arm64_deb") || fail "the arm64 package holds other files"
  mkdir "$work/amd64" "$work/arm64"
  dpkg-deb -x "$deb" "$work/amd64"
  dpkg-deb -x "$arm64_deb" "$work/arm64"
  for file in "${installed_files[@]}"; do
    [ "$file" = /usr/bin/celdump ] || cmp -s "$work/amd64$file" "$work/arm64$file" ||
      fail "$file differs between the amd64 and the arm64 package"
  done
  program=$work/arm64/usr/bin/celdump
  file -b "$program" | grep -q '^ELF 64-bit LSB pie executable, ARM aarch64' ||
    fail "the arm64 package's celdump is not an arm64 Linux program: $(file -b "$program")"
  ok "$(basename "$arm64_deb") holds ${installed_files[*]}, the program for arm64"

  # Every library the program needs is a versioned dependency on the Debian
  # package that has it (not on a cross-compiler package, not qualified by
  # an architecture), and libc6's version has the newest GLIBC_ symbol used.
  depends=$(dpkg-deb -f "$arm64_deb" Depends)
  grep -qE -- '-cross|:' <<<"$depends" && fail "the arm64 package depends on $depends"
  # The version that Depends asks of package $1 ("" when it names it without one).
  floor() { tr ',' '\n' <<<"$depends" | awk -v p="$1" '$1 == p && $2 == "(>=" {sub(/\)$/, "", $3); print $3}'; }
  needed=$(aarch64-linux-gnu-objdump -p "$program" | awk '$1 == "NEEDED" {print $2}')
  [ -n "$needed" ] || fail "the arm64 program needs no library: not a dynamic program?"
  for library in $needed; do
    owner=$(dpkg-query -S "/lib/aarch64-linux-gnu/$library" "/usr/lib/aarch64-linux-gnu/$library" \
      2>/dev/null | head -1 | cut -d: -f1) || true
    [ -n "$owner" ] || fail "no Debian arm64 package has $library (apt-get install libc6:arm64 libstdc++6:arm64)"
    [ -n "$(floor "$owner")" ] ||
      fail "the arm64 package needs $library of $owner, but depends on: $depends"
  done
  glibc=$(aarch64-linux-gnu-objdump -T "$program" | grep -oE 'GLIBC_[0-9.]+' | cut -d_ -f2 |
    sort -V | tail -1)
  libc6=$(floor libc6)
  dpkg --compare-versions "$libc6" ge "$glibc" ||
    fail "the arm64 program uses GLIBC_$glibc, but the package asks for libc6 (>= $libc6)"
  ok "$(basename "$arm64_deb") depends on $depends"

  lint "$arm64_deb"

  # Run as it would run on an arm64 Debian machine: with the loader and
  # libraries of the Debian arm64 packages it depends on (installed here as
  # foreign-architecture packages), not with the cross compiler's copies.
  same_run "arm64 program from the package under qemu-aarch64" qemu-aarch64 "$program"
fi

echo "== Windows zip"
zip=$packages/celdump-${version}-win32.zip
if [ ! -f "$zip" ]; then
  if required windows && cmake --list-presets=package | grep -q '"package-windows"'; then
    fail "no $zip"
  fi
  skip "no $zip (tools/package.sh builds it when the mingw cross compiler is installed)"
  exit 0
fi
top=celdump-${version}-win32
listing=$(cmake -E tar tf "$zip")
for file in celdump.exe README.txt LICENSE.txt; do
  grep -qx "$top/$file" <<<"$listing" || fail "the zip lacks $top/$file"
done
ok "$(basename "$zip") holds $top/celdump.exe, README.txt and LICENSE.txt"
(cd "$work" && cmake -E tar xf "$zip")
# file's words for it: "PE32 executable (console) Intel 80386, ..." (Debian 12),
# "PE32 executable for MS Windows 4.00 (console), Intel i386, ..." (Debian 13).
file -b "$work/$top/celdump.exe" | grep -qE '^PE32 executable .*\(console\),? Intel (80386|i386)' ||
  fail "celdump.exe is not a 32-bit Windows console program: $(file -b "$work/$top/celdump.exe")"
grep -q "celdump $version for Windows" "$work/$top/README.txt" || fail "README.txt lacks the version"
grep -q $'\r$' "$work/$top/README.txt" || fail "README.txt lacks Windows line ends"

if ! command -v wine >/dev/null; then
  ! required windows || fail "wine is not installed"
  skip "running celdump.exe (wine is not installed)"
  exit 0
fi
# Wine 10 (Debian 13) aborts as it starts whenever TMPDIR is set: wine runs
# without it (nothing below makes a temporary file).
unset TMPDIR
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
mkdir -p "$WINEPREFIX"
wine_started=1
wineserver -p
wineboot -i >/dev/null 2>&1
same_run "celdump.exe from the zip under wine" wine "$work/$top/celdump.exe"

# The documents' Windows commands, in folders that carry programs of their
# own under the names cmd looks up there first.
if command -v i686-w64-mingw32-gcc-posix >/dev/null; then
  "${CELDUMP_PYTHON:-python3}" tests/packaging/check_windows_commands.py "$work/$top/celdump.exe" \
    "$work/expected" "$work/$top/README.txt" README.md ||
    fail "a command of the Windows documents runs a file of the folder, or prints what they do not show"
else
  ! required windows || fail "i686-w64-mingw32-gcc-posix is not installed"
  skip "the Windows documents' commands in planted folders (i686-w64-mingw32-gcc-posix is not installed)"
fi
