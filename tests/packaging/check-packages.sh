#!/usr/bin/env bash
# Checks what tools/package.sh built (run it first):
#   1. `cmake --install` of the Linux build puts the program, its manual page
#      and the licence in place, and the installed program works;
#   2. the Debian package holds the same files under the project's version.
#      With CI=true (or CELDUMP_CHECK_DEB=1, as root) it is installed with
#      dpkg -i, the installed program must list the sample volume and write
#      its bitmaps exactly as the build's own program does, and dpkg -r must
#      take every file away again;
#   3. the Windows zip holds celdump.exe, README.txt and LICENSE.txt, and the
#      .exe run under wine gives the same listing and bitmaps. Without the zip
#      or wine this is skipped with a message, except in CI, where it fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build/package-linux
packages=$root/build/packages

fail() {
  echo "check-packages: FAIL: $*"
  exit 1
}
ok() { echo "check-packages: ok: $*"; }
skip() { echo "check-packages: SKIPPED: $*"; }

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

# The expected outcome: the build's own program run on the sample volume.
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
if command -v lintian >/dev/null; then
  # Errors and warnings fail; informational tags are shown.
  lintian_status=0
  lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1) || lintian_status=$?
  grep -v 'running with root privileges' <<<"$lintian_out" || true
  [ "$lintian_status" = 0 ] || fail "lintian finds faults in $deb"
  ok "lintian passes $(basename "$deb")"
else
  skip "lintian (not installed)"
fi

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

echo "== Windows zip"
zip=$packages/celdump-${version}-win32.zip
if [ ! -f "$zip" ]; then
  if [ "$in_ci" = 1 ] && cmake --list-presets=package | grep -q '"package-windows"'; then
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
file -b "$work/$top/celdump.exe" | grep -q '^PE32 executable (console) Intel 80386' ||
  fail "celdump.exe is not a 32-bit Windows console program: $(file -b "$work/$top/celdump.exe")"
grep -q "celdump $version for Windows" "$work/$top/README.txt" || fail "README.txt lacks the version"
grep -q $'\r$' "$work/$top/README.txt" || fail "README.txt lacks Windows line ends"

if ! command -v wine >/dev/null; then
  [ "$in_ci" = 0 ] || fail "wine is not installed"
  skip "running celdump.exe (wine is not installed)"
  exit 0
fi
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
mkdir -p "$WINEPREFIX"
wine_started=1
wineserver -p
wineboot -i >/dev/null 2>&1
same_run "celdump.exe from the zip under wine" wine "$work/$top/celdump.exe"
