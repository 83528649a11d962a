#!/usr/bin/env bash
# Our own tools behave like tools: usage_test.sh KIND:PROGRAM...
#
# Each PROGRAM (a built program, a .sh script run with bash or a .py script run
# with python3) is run in an empty folder, with cmake, ninja, apt-get, dpkg and
# sudo replaced by stand-ins that only note that they were called:
#   --help                  status 0, the usage text on standard output, nothing
#                           on standard error;
#   --no-such-option        status 2, nothing on standard output, "usage: " on
#                           standard error;
#   no argument (KIND "operands", a program that needs some): the same as an
#                           unknown option;
# and each time nothing is written to the folder and no stand-in is called (no
# build, no install). KIND "none" is a program that takes no argument,
# "optional" one whose arguments may all be left out.
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/stand-ins"
for tool in cmake ninja apt-get dpkg sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/stand-ins/$tool"
  chmod +x "$work/stand-ins/$tool"
done
export PATH=$work/stand-ins:$PATH

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run WHAT EXPECTED_STATUS STREAM_WITH_USAGE COMMAND...
run() {
  local what=$1 expected=$2 stream=$3
  shift 3
  local dir=$work/run
  rm -rf "$dir" "$work/called"
  mkdir "$dir"
  local status=0
  (cd "$dir" && "$@" >"$work/out" 2>"$work/err" </dev/null) || status=$?
  [ "$status" = "$expected" ] || fail "$what: exit status $status, not $expected"
  local other=err
  [ "$stream" = out ] || other=out
  grep -q '^usage: ' "$work/$stream" || fail "$what: no usage line on standard $stream"
  [ ! -s "$work/$other" ] || fail "$what: standard $other is not empty: $(head -c 300 "$work/$other")"
  [ -z "$(ls -A "$dir")" ] || fail "$what: wrote $(ls -A "$dir" | tr '\n' ' ')"
  [ ! -e "$work/called" ] || fail "$what: called $(tr '\n' ';' <"$work/called")"
}

for item in "$@"; do
  kind=${item%%:*}
  program=${item#*:}
  case "$program" in
    *.sh) command=(bash "$program") ;;
    *.py) command=(python3 "$program") ;;
    *) command=("$program") ;;
  esac
  name=$(basename "$program")
  run "$name --help" 0 out "${command[@]}" --help
  run "$name --no-such-option" 2 err "${command[@]}" --no-such-option
  if [ "$kind" = operands ]; then
    run "$name without arguments" 2 err "${command[@]}"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "usage_test: $# programs: --help, an unknown option and a missing argument as they should be"
