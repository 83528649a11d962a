# shellcheck shell=bash
# What our shell scripts share, sourced, not run (. tools/lib.sh): the shell
# side of tools/usage.h, and the lines a script says. A script that sources it
# names itself in messages by its file name: check-packages.sh says
# "check-packages: ...".
#
#   say TEXT...                 "NAME: TEXT", a line of progress
#   fail TEXT...                "NAME: FAIL: TEXT", then exit status 1
#   takes_no_arguments USAGE "$@"
#                               a script that takes no arguments: --help or -h
#                               prints USAGE and ends with status 0; any other
#                               argument: "NAME.sh: takes no arguments" and
#                               USAGE on standard error, status 2

script_name=$(basename "$0" .sh)

say() {
  echo "$script_name: $*"
}

fail() {
  echo "$script_name: FAIL: $*"
  exit 1
}

takes_no_arguments() {
  local usage=$1
  shift
  [ "$#" -gt 0 ] || return 0
  case "$1" in
    --help | -h) echo "$usage" && exit 0 ;;
    *) printf '%s\n' "$script_name.sh: takes no arguments" "$usage" >&2 && exit 2 ;;
  esac
}
