#!/usr/bin/env bash
# tools/install-deps.sh on a machine that lacks some tools: install_deps_test.sh
#
# Each case runs it with a PATH of its own: every command of the real PATH but
# the ones the case hides, and stand-ins for apt-get, apt-cache, dpkg and sudo
# that note their calls (the stand-in apt-get "installs" by giving the hidden
# commands back). The cases check which packages it asks for (the clang
# runtime of the version of the clang++ it finds), that it stops with the
# command that installs them when it may not install, and that a leg that is
# not required does not stop it. Skipped (77) when this machine lacks a
# package of the list itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script=$root/tools/install-deps.sh

if ! CELDUMP_NO_INSTALL=1 bash "$script" >/dev/null 2>&1; then
  echo "install_deps_test: SKIPPED: this machine lacks packages of the list (bash tools/install-deps.sh --check)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $case_name: $*"
  failures=$((failures + 1))
}

# Links to every command on PATH (the first of a name).
mkdir "$work/all"
IFS=: read -r -a dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
  [ -d "$dir" ] || continue
  find "$dir" -maxdepth 1 -mindepth 1 \( -type f -o -type l \) -perm -u+x -printf '%f\n' |
    while read -r name; do
      [ -e "$work/all/$name" ] || ln -s "$dir/$name" "$work/all/$name"
    done
done

# Makes $work/bin: the commands less the hidden ones (kept in $work/hidden),
# and the stand-ins.
make_path() {
  rm -rf "${work:?}/bin" "$work/hidden" "$work/called"
  cp -a "$work/all" "$work/bin"
  mkdir "$work/hidden"
  local tool
  for tool in "$@"; do
    [ -e "$work/bin/$tool" ] && mv "$work/bin/$tool" "$work/hidden/$tool"
  done
  # The links to the real ones go first: writing through them would replace
  # the machine's own programs.
  rm -f "$work/bin/apt-get" "$work/bin/sudo" "$work/bin/dpkg" "$work/bin/apt-cache"
  # apt-get notes its arguments; "install" gives the hidden commands back.
  cat >"$work/bin/apt-get" <<STAND_IN
#!/bin/sh
echo "apt-get \$*" >>"$work/called"
case " \$* " in *" install "*) mv "$work/hidden"/* "$work/bin"/ 2>/dev/null ;; esac
exit 0
STAND_IN
  # sudo -n runs the command (password-less sudo).
  printf '#!/bin/sh\necho "sudo $*" >>"%s/called"\n[ "$1" = -n ] && shift\nexec "$@"\n' "$work" \
    >"$work/bin/sudo"
  printf '#!/bin/sh\necho "dpkg $*" >>"%s/called"\nexit 0\n' "$work" >"$work/bin/dpkg"
  # The archive of the case: libclang-rt-N-dev unless $work/no-rt is there.
  printf '#!/bin/sh\ncase "$*" in "show libclang-rt-"*) [ ! -e "%s/no-rt" ] ;; *) exit 0 ;; esac\n' \
    "$work" >"$work/bin/apt-cache"
  chmod +x "$work/bin/apt-get" "$work/bin/sudo" "$work/bin/dpkg" "$work/bin/apt-cache"
}

# A clang++ of version $1 whose runtimes are not installed.
fake_clang() {
  rm -f "$work/bin/clang++"
  printf '#!/bin/sh\ncase "$1" in -dumpversion) echo %s ;; -print-file-name=*) echo "${1#*=}" ;; esac\n' \
    "$1" >"$work/bin/clang++"
  chmod +x "$work/bin/clang++"
}

# run ENV... : runs the script with $work/bin as PATH and only the settings
# ENV of its own (not those of the test run); sets status, out, err.
run() {
  status=0
  env -u CELDUMP_NO_INSTALL -u CELDUMP_REQUIRE_WINDOWS -u CELDUMP_REQUIRE_ARM64 \
    -u CELDUMP_REQUIRE_WASM -u CELDUMP_PYTHON -u CI \
    PATH="$work/bin" "$@" bash "$script" >"$work/out" 2>"$work/err" </dev/null || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

expect() {
  local what=$1 text=$2 pattern=$3
  grep -qE -- "$pattern" <<<"$text" || fail "$what does not match '$pattern': $text"
}

case_name="everything there"
make_path
run
[ "$status" = 0 ] || fail "exit status $status, not 0: $err"
[ "$out" = "install-deps: everything the suite needs is installed" ] ||
  fail "standard output is not the one line that says so: $out"
[ ! -e "$work/called" ] || fail "called $(cat "$work/called")"

case_name="installing is switched off"
make_path strace mandoc
run CELDUMP_NO_INSTALL=1
[ "$status" = 1 ] || fail "exit status $status, not 1"
expect "standard error" "$err" "^install-deps: missing: strace mandoc \(Debian packages\)$"
expect "standard error" "$err" "install them with:  (sudo )?bash $script$"
[ ! -e "$work/called" ] || fail "called $(cat "$work/called")"

case_name="installs what is missing"
make_path strace mandoc
run
[ "$status" = 0 ] || fail "exit status $status, not 0: $err"
expect "standard output" "$out" "^install-deps: installing with apt-get: strace mandoc$"
expect "apt-get's calls" "$(cat "$work/called")" "apt-get .*update"
expect "apt-get's calls" "$(cat "$work/called")" "apt-get .*install -y --no-install-recommends strace mandoc$"

case_name="the runtime of the clang found"
make_path
fake_clang 15.0.7
run CELDUMP_NO_INSTALL=1
[ "$status" = 1 ] || fail "exit status $status, not 1"
expect "standard error" "$err" "^install-deps: missing: libclang-rt-15-dev \(Debian packages\)$"

case_name="the runtime of the clang found, in an archive without libclang-rt"
make_path
fake_clang 13.0.1
touch "$work/no-rt"
run CELDUMP_NO_INSTALL=1
rm "$work/no-rt"
expect "standard error" "$err" "^install-deps: missing: libclang-common-13-dev \(Debian packages\)$"

case_name="the Windows leg may be left out"
make_path wine
run CELDUMP_NO_INSTALL=1
[ "$status" = 0 ] || fail "exit status $status, not 0: $err"
expect "standard output" "$out" "^install-deps: left out: the windows leg, missing wine \("
status=0
PATH="$work/bin" bash "$script" --has windows || status=$?
[ "$status" = 1 ] || fail "--has windows: exit status $status, not 1"

case_name="the Windows leg required"
run CELDUMP_NO_INSTALL=1 CELDUMP_REQUIRE_WINDOWS=1
[ "$status" = 1 ] || fail "exit status $status, not 1"
expect "standard error" "$err" "^install-deps: missing: wine \(Debian packages\)$"
run CELDUMP_NO_INSTALL=1 CI=true
[ "$status" = 1 ] || fail "in CI: exit status $status, not 1"
expect "standard error" "$err" "^install-deps: missing: wine \(Debian packages\)$"

case_name="the WebAssembly leg required"
make_path em++
run CELDUMP_NO_INSTALL=1
[ "$status" = 0 ] || fail "not required: exit status $status, not 0: $err"
run CELDUMP_NO_INSTALL=1 CELDUMP_REQUIRE_WASM=1
[ "$status" = 1 ] || fail "exit status $status, not 1"
expect "standard error" "$err" "^install-deps: missing: emscripten \(Debian packages\)$"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "install_deps_test: 7 cases as they should be"
