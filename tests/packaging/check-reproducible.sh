#!/usr/bin/env bash
# Checks that the packages are reproducible: tools/package.sh, run twice on
# this checkout's sources as two builders would, makes the same bytes. The
# second build differs from the first in
#   - its folder: another, deeper one, whose path has a space and a `$`;
#   - its time: it starts some seconds after the first one, and runs beside
#     it with another number of jobs, so that no step runs at the same time
#     in both;
#   - its umask: 077 instead of 022 (for the copy of the sources too);
#   - its time zone, and its build parallelism (one job, then several).
# Each build is of a copy of the checkout under build/reproducible/: a clone
# of its commit (so that, as in any clone, SOURCE_DATE_EPOCH is the commit's
# time) with the uncommitted changes applied; without git, a copy of its files.
#
# It demands the same packages (all six in CI) with the same bytes, and of
# the second build: a SHA256SUMS that `sha256sum -c` accepts; in the .debs
# folders of mode 0755, files of 0644 and the program 0755, owned by root;
# SOURCE_DATE_EPOCH as the time of every entry of the .debs and the zips and
# in the PE header of celdump.exe; the zips' entries in name order; in the npm
# package files of 0644 and its command 0755, owned by 0, all of npm's one
# time, and no name or time in its gzip header; no name or time in the gzip
# headers of the compressed files; no path of the build in any file; and
# lintian passes its .debs. Where the packages of the two builds differ,
# diffoscope says how.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd -P)
work=$root/build/reproducible
python=${CELDUMP_PYTHON:-/usr/bin/python3}

# say, ok, fail and required (tools/lib.sh).
# shellcheck source=tools/lib.sh
. tools/lib.sh

bash tools/install-deps.sh --has packages ||
  fail "tools of the packages leg are missing (bash tools/install-deps.sh --check names them)"

expected=(celdump_VERSION_amd64.deb celdump-VERSION-sample.zip)
if required windows; then expected+=(celdump-VERSION-win32.zip); fi
if required arm64; then expected+=(celdump_VERSION_arm64.deb); fi
if required wasm; then expected+=(celdump-VERSION.tgz celdump-VERSION-web.zip); fi

is_checkout=0
if command -v git >/dev/null && [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  is_checkout=1
fi

# The sources as they are in this checkout, into the new folder $1.
copy_sources() {
  local to=$1
  if [ "$is_checkout" = 1 ]; then
    # init.defaultBranch: without it git prints a hint asking for one when
    # this checkout is on no branch.
    git -c init.defaultBranch=main clone --quiet --no-checkout "$root" "$to"
    git -C "$to" checkout --quiet --detach "$(git rev-parse HEAD)"
    if ! git diff --quiet HEAD; then
      git diff --binary HEAD | git -C "$to" apply --binary
    fi
    git ls-files -z --others --exclude-standard | tar --null -T - -cf - | tar -C "$to" -xf -
  else
    mkdir -p "$to"
    tar --exclude=./build -cf - . | tar -C "$to" -xf -
  fi
}

# Copies the sources into $1 and runs tools/package.sh there; the rest of the
# arguments set the build's umask, time zone and number of jobs.
build() {
  local at=$1 mask=$2 zone=$3 jobs=$4
  echo "== build in $at (umask $mask, TZ=$zone, $jobs jobs)"
  (
    umask "$mask"
    copy_sources "$at"
    cd "$at"
    # Each build takes its time from its own copy, as a builder's would.
    env -u SOURCE_DATE_EPOCH TZ="$zone" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
      bash tools/package.sh >"$at.log" 2>&1
  ) || {
    tail -n 30 "$at.log"
    fail "tools/package.sh failed in $at (its output: $at.log)"
  }
}

start=$SECONDS
rm -rf "$work"
mkdir -p "$work"
first=$work/first/celdump
second="$work/second/a folder/"'$deeper'"/than/the/first/celdump"
jobs=$(nproc)
[ "$jobs" -gt 1 ] || jobs=2
# The two builds side by side, each in its own folder: the second starts
# some seconds after the first, and with one job against several, each step
# of the one runs at another time than the same step of the other. Time zones
# as POSIX rules, so that they hold without the zone database.
build "$first" 022 UTC0 1 &
first_build=$!
sleep 2
build "$second" 077 '<+1345>-13:45' "$jobs" &
second_build=$!
built=0
wait "$first_build" || built=1
wait "$second_build" || built=1
[ "$built" = 0 ] || fail "a build failed (above)"

one=$first/build/packages
two=$second/build/packages
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$second/build/package-linux/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the second build"
for name in "${expected[@]}"; do
  name=${name/VERSION/$version}
  [ -f "$two/$name" ] || fail "the second build made no $name"
done

# The second build's list checks its packages; the same list from both builds
# (names and checksums) means the same packages.
[ -f "$one/SHA256SUMS" ] && [ -f "$two/SHA256SUMS" ] || fail "a build wrote no SHA256SUMS"
(cd "$two" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"
mapfile -t packages < <(awk '{print $2}' "$two/SHA256SUMS")
[ "${#packages[@]}" -gt 0 ] || fail "SHA256SUMS names no package"
ok "SHA256SUMS verifies: ${packages[*]}"
if ! cmp -s "$one/SHA256SUMS" "$two/SHA256SUMS"; then
  diff "$one/SHA256SUMS" "$two/SHA256SUMS" || true
  for name in "${packages[@]}"; do
    [ -f "$one/$name" ] || continue
    cmp -s "$one/$name" "$two/$name" && continue
    echo "== diffoscope $name"
    diffoscope "$one/$name" "$two/$name" || true
  done
  fail "the two builds made different packages"
fi
ok "the two builds made the same bytes: ${packages[*]}"

if [ "$is_checkout" = 1 ]; then
  epoch=$(git log -1 --format=%ct)
else
  epoch=$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)
fi
stamp=$(TZ=UTC0 date -d "@$epoch" '+%F %T')
extracted=$work/extracted
mkdir "$extracted"

for name in "${packages[@]}"; do
  package=$two/$name
  case "$name" in
    *.deb)
      # Members of the outer archive, then the entries of the control and the
      # data archive: mode, owner, time.
      TZ=UTC0 ar tv "$package" | awk '$1 != "rw-r--r--" || $2 != "0/0" {bad = 1; print} END {exit bad}' ||
        fail "$name: members of the archive with other modes or owners"
      [ "$(TZ=UTC0 ar tv "$package" | awk '{print $4, $5, $6, $7}' | sort -u)" = \
        "$(TZ=UTC0 date -d "@$epoch" '+%b %-d %H:%M %Y')" ] ||
        fail "$name: members of the archive not of time $stamp"
      entries=$({
        dpkg-deb --ctrl-tarfile "$package" | TZ=UTC0 tar -tv --full-time -f -
        dpkg-deb --fsys-tarfile "$package" | TZ=UTC0 tar -tv --full-time -f -
      })
      awk -v stamp="$stamp" '
        { mode = $1; if ($6 == "./usr/bin/celdump") mode = "x" mode }
        mode !~ /^(d|x-)rwxr-xr-x$/ && mode != "-rw-r--r--" || $2 != "root/root" || ($4 " " $5) != stamp {
          bad = 1; print
        }
        END { exit bad }' <<<"$entries" ||
        fail "$name: the entries above are not 0755 (folders, the program) or 0644 (files)," \
          "or not of root/root, or not of time $stamp"
      ok "$name: folders and the program 0755, files 0644, owner root, time $stamp"
      bash "$root/tests/packaging/lint-package.sh" "$package" ||
        fail "lintian finds faults in $name (built under umask 077)"
      ok "lintian passes $name (built under umask 077)"
      dpkg-deb -x "$package" "$extracted/$name"
      ;;
    *.tgz)
      # npm's own layout: everything under package/, files 0644 and the
      # command 0755, owner 0, one time for every entry (npm's fixed one);
      # the gzip header without name or time.
      TZ=UTC0 tar -tvzf "$package" --numeric-owner | awk '
        { mode = $1; if ($6 == "package/celdump.js") mode = "x" mode }
        mode != "x-rwxr-xr-x" && mode != "-rw-r--r--" || $2 != "0/0" || $6 !~ /^package\// { bad = 1; print }
        { times[$4 " " $5] = 1 }
        END { if (length(times) != 1) { bad = 1; print "times:"; for (t in times) print t }; exit bad }' ||
        fail "$name: the entries above are not 0644 (files) or 0755 (the command), of owner 0, under package/, of one time"
      [ "$(od -An -tu1 -j3 -N5 "$package" | tr -s ' ')" = " 0 0 0 0 0" ] ||
        fail "$name: a name or a time in its gzip header"
      mkdir "$extracted/$name"
      tar -xzf "$package" -C "$extracted/$name"
      ok "$name: files 0644 and the command 0755, owner 0, one time, no name or time in the gzip header"
      ;;
    *.zip)
      # Names in order, modes 0644 and the program 0755, the time in UTC (in
      # the two-second steps of the zip's own time field).
      "$python" - "$package" "$epoch" <<'CHECK' || fail "$name: entries above out of order or with other modes or times"
import sys, time, zipfile
path, epoch = sys.argv[1], int(sys.argv[2])
when = time.gmtime(epoch - epoch % 2)[:6]
entries = zipfile.ZipFile(path).infolist()
names = [entry.filename for entry in entries]
bad = names != sorted(names)
for entry in entries:
    mode = 0o100755 if entry.filename.endswith(".exe") else 0o100644
    if entry.external_attr >> 16 != mode or entry.date_time != when:
        print(entry.filename, oct(entry.external_attr >> 16), entry.date_time)
        bad = True
sys.exit(bad)
CHECK
      mkdir "$extracted/$name"
      (cd "$extracted/$name" && cmake -E tar xf "$package")
      if [[ "$name" == *-web.zip || "$name" == *-sample.zip ]]; then
        ok "$name: entries in name order, mode 0644, time $stamp"
        continue
      fi
      exe=$(find "$extracted/$name" -name celdump.exe)
      [ -n "$exe" ] || fail "$name holds no celdump.exe"
      # The PE header's time stamp: 8 bytes into the header, which begins
      # where the 32-bit number at byte 60 says.
      header=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
      [ "$(od -An -tu4 -j$((header + 8)) -N4 "$exe" | tr -d ' ')" = "$epoch" ] ||
        fail "$name: the time in celdump.exe's PE header is not SOURCE_DATE_EPOCH ($epoch)"
      ok "$name: entries in name order, modes 0644 and 0755, time $stamp, also in celdump.exe's PE header"
      ;;
  esac
done

# The compressed files (the manual page, the changelog) carry no name and no
# time: their gzip header's flags and time are 0.
while IFS= read -r -d '' packed; do
  [ "$(od -An -tu1 -j3 -N5 "$packed" | tr -s ' ')" = " 0 0 0 0 0" ] ||
    fail "${packed#"$extracted"/}: a name or a time in its gzip header"
done < <(find "$extracted" -name '*.gz' -print0)
ok "no name or time in the gzip headers of the compressed files"

# No path of the build in any file of the packages (the compressed ones
# unpacked first).
find "$extracted" -name '*.gz' -exec gzip -d {} +
found=$(grep -rlF "$root" "$extracted" || true)
[ -z "$found" ] || fail "the packages carry the path of the build, in: $found"
ok "no path of the build in the packages"
rm -rf "$work"
echo "check-reproducible: done in $((SECONDS - start)) s"
