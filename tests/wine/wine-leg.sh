#!/usr/bin/env bash
# Runs the Windows test programs and celdump.exe under wine, in a wine prefix
# of their own that is set up once per test run.
#
#   wine-leg.sh start AREA                  set the prefix up (if it is not yet)
#                                           and start its persistent wineserver
#   wine-leg.sh run AREA PROGRAM [ARGS]     run PROGRAM in AREA/home (the CTest
#                                           emulator of the unit tests)
#   wine-leg.sh launch AREA PROGRAM [ARGS]  run PROGRAM in the current directory
#                                           (the black-box harness's launcher)
#   wine-leg.sh stop AREA                   stop the wineserver, remove AREA
#
# AREA is a folder of its own (outside the build tree, so that it can be
# handed to another user); run and launch set it up on first use too, since
# CTest lists the unit tests before any test runs.
#
# As root, every program runs as the unprivileged uid 65534 with AREA/home and
# AREA/prefix as its own: under wine root may open and empty a read-only file,
# which Windows refuses to every user, so the read-only cases hold only for an
# unprivileged user. launch then hands the current directory (made for this
# one run) and everything in it to that user first, so that the program finds
# the test's files as its own.
#
# Standard output and error are the program's: nothing here writes to them.
set -euo pipefail

if [ "$#" -lt 2 ]; then
  echo "usage: $0 start|run|launch|stop AREA [PROGRAM ARGS...]" >&2
  exit 2
fi
command=$1
area=$2
shift 2

export WINEDEBUG=-all
# A crash ends the program at once with status 5, without a debugger; and no
# menu entries are made for the prefix.
export WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d"

# Wine's processes run without TMPDIR: with it set, to any folder, the
# wineserver of wine 10 (Debian 13) aborts as it starts ("free(): invalid
# pointer"), and no program runs.
unprivileged=65534
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv "--reuid=$unprivileged" "--regid=$unprivileged" --clear-groups
    env -u TMPDIR "HOME=$area/home" "WINEPREFIX=$area/prefix")
else
  as_user=(env -u TMPDIR "HOME=$area/home" "WINEPREFIX=$area/prefix")
fi

# Sets the prefix up once (several tests may start at the same moment) and
# makes sure its persistent server runs.
set_up() {
  local lock
  exec {lock}>>"$area.lock"
  flock "$lock"
  if [ ! -e "$area/ready" ]; then
    rm -rf "$area"
    mkdir -p "$area/home" "$area/prefix" "$area/bin"
    chmod 755 "$area"
    if [ "$(id -u)" = 0 ]; then chown -R "$unprivileged:$unprivileged" "$area"; fi
    (
      # Wine's processes outlive this script: they must not hold the lock.
      exec {lock}>&-
      cd "$area"
      # The server first: with one already up, -p would change nothing.
      "${as_user[@]}" wineserver -p </dev/null >/dev/null 2>&1
      # Keeps wine's set-up messages out of the first test's output.
      "${as_user[@]}" wineboot -i </dev/null >/dev/null 2>&1
    )
    touch "$area/ready"
  else
    # Exits 2 when the server is up already.
    (exec {lock}>&- && cd "$area" && "${as_user[@]}" wineserver -p </dev/null >/dev/null 2>&1) || true
  fi
  exec {lock}>&-
}

# The program's path as the user can reach it: a copy in AREA/bin (same file
# name) when the build tree is closed to that user.
reachable() {
  local program=$1
  if "${as_user[@]}" test -r "$program"; then
    printf '%s\n' "$program"
    return
  fi
  local copy
  copy="$area/bin/$(printf '%s' "$program" | md5sum | cut -c1-12)/$(basename "$program")"
  if [ ! -e "$copy" ]; then
    mkdir -p "$(dirname "$copy")"
    chmod 755 "$(dirname "$copy")"
    local part
    part=$(mktemp "$copy.XXXXXX")
    cp "$program" "$part"
    chmod 755 "$part"
    mv "$part" "$copy"
  fi
  printf '%s\n' "$copy"
}

case "$command" in
  start)
    set_up
    ;;
  run | launch)
    [ -e "$area/ready" ] || set_up
    program=$(reachable "$1")
    shift
    if [ "$command" = run ]; then
      cd "$area/home"
    elif [ "$(id -u)" = 0 ]; then
      # A race test may be moving names of the folder meanwhile: a name gone
      # needs no owner.
      chown -Rf "$unprivileged:$unprivileged" . || true
    fi
    exec "${as_user[@]}" wine "$program" "$@"
    ;;
  stop)
    if [ -d "$area" ]; then
      (
        cd "$area"
        "${as_user[@]}" wineserver -k </dev/null >/dev/null 2>&1 || true
        "${as_user[@]}" wineserver -w </dev/null >/dev/null 2>&1 || true
      )
    fi
    rm -rf "$area" "$area.lock"
    ;;
  *)
    echo "$0: unknown command $command" >&2
    exit 2
    ;;
esac
