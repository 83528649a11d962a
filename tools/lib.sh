# shellcheck shell=bash
# What our shell scripts share, sourced, not run (. tools/lib.sh): the shell
# side of tools/usage.h, the lines a script says, and which legs must run. A
# script that sources it names itself in messages by its file name:
# check-packages.sh says "check-packages: ...".
#
#   say TEXT...                 "NAME: TEXT", a line of progress
#   ok TEXT...                  "NAME: ok: TEXT", a check that passed
#   skip TEXT...                "NAME: SKIPPED: TEXT", a check left out, and why
#   fail TEXT...                "NAME: FAIL: TEXT", then exit status 1
#   misuse TEXT...              "NAME.sh: TEXT" and the script's $usage on
#                               standard error, then exit status 2: a wrong
#                               command line
#   takes_no_arguments USAGE "$@"
#                               a script that takes no arguments: --help or -h
#                               prints USAGE and ends with status 0; any other
#                               argument: "NAME.sh: takes no arguments" and
#                               USAGE on standard error, status 2
#   descendants PID             the processes started by the process PID, and
#                               theirs, one id a line (none without ps)
#   required LEG                status 0 when the leg LEG (windows, arm64,
#                               wasm) must run and pass, so that its missing
#                               tools are a failure, not a reason to leave it
#                               out: with CELDUMP_REQUIRE_WINDOWS=1,
#                               CELDUMP_REQUIRE_ARM64=1, CELDUMP_REQUIRE_WASM=1,
#                               or in CI (CI=true); every other leg always

script_name=$(basename "$0" .sh)

say() {
  echo "$script_name: $*"
}

ok() {
  say "ok: $*"
}

skip() {
  say "SKIPPED: $*"
}

fail() {
  echo "$script_name: FAIL: $*"
  exit 1
}

misuse() {
  printf '%s\n' "$script_name.sh: $*" "${usage:-}" >&2
  exit 2
}

takes_no_arguments() {
  local usage=$1
  shift
  [ "$#" -gt 0 ] || return 0
  case "$1" in
    --help | -h) echo "$usage" && exit 0 ;;
    *) misuse "takes no arguments" ;;
  esac
}

descendants() {
  command -v ps >/dev/null || return 0
  ps -e -o pid=,ppid= | awk -v top="$1" '{ parent[$1] = $2 }
    END { for (pid in parent) for (up = parent[pid]; up != ""; up = parent[up])
            if (up == top) { print pid; break } }'
}

required() {
  [ "${CI:-}" = true ] && return 0
  case "$1" in
    windows) [ "${CELDUMP_REQUIRE_WINDOWS:-0}" = 1 ] ;;
    arm64) [ "${CELDUMP_REQUIRE_ARM64:-0}" = 1 ] ;;
    wasm) [ "${CELDUMP_REQUIRE_WASM:-0}" = 1 ] ;;
    *) true ;;
  esac
}
