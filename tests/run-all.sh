#!/usr/bin/env bash
# Builds celdump and runs every test suite, leg by leg:
#   bash tests/run-all.sh [LEG...]
# LEG (format, dev, asan, fuzz, windows, arm64, wasm, packages) runs that leg
# alone, after the check of what the suite needs; all of them by default.
# It ends with a summary (tests/summary.py): the skipped tests under their
# reasons, the failed ones with the command that shows one's output, and last
# one line per leg (its tests passed, failed and skipped, and its time) and
# the totals; the names of every skipped and failed test are in
# build/test-summary.txt. Exits non-zero when a leg fails; the first that
# fails ends the run (the summary names it).
#
# The WebAssembly leg runs beside the legs after the format check (its lines
# after "wasm| "); the others one after the other. No leg is silent for long:
# after each minute without a line, a line says how long it has run and what
# runs in it; a leg still running after an hour is stopped.
#
# First it checks that every tool and package the suite needs is there
# (tools/install-deps.sh, the one list of them) and installs what is missing
# with apt-get when it runs as root or sudo needs no password; otherwise it
# stops at once, naming what is missing and the command that installs it.
# CELDUMP_NO_INSTALL=1 makes it check only.
#
# Then come the format of the C++ files and the check of the shell scripts
# and the JavaScript (tools/format.sh --check), the native
# tests (preset dev), the same tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan), and a short fuzz run of fixed
# length (preset fuzz).
#
# The Windows leg (the 32-bit Windows program built with the i686 mingw-w64
# cross compiler, its unit tests and the whole black-box suite run under wine)
# runs whenever the cross compiler and wine are installed. With
# CELDUMP_REQUIRE_WINDOWS=1 (as in CI) their absence is a failure.
#
# The arm64 leg (the arm64 Linux program built with the aarch64 cross
# compiler, its unit tests and the whole black-box suite run under
# qemu-aarch64) runs whenever the cross compiler and qemu are installed. With
# CELDUMP_REQUIRE_ARM64=1 (as in CI) their absence is a failure.
#
# The WebAssembly leg (the program built with emscripten, its unit tests and
# the whole black-box suite run under node, and the browser page tested in
# headless Chromium and Firefox and in WebKit on an Xvfb display) runs
# whenever the packages of the wasm group are installed. With
# CELDUMP_REQUIRE_WASM=1 (as in CI) their absence is a failure.
#
# Last, the packages are built (tools/package.sh) and checked
# (tests/packaging/check-packages.sh; with CI=true the .deb is installed and
# removed again; tests/packaging/check-wasm-packages.sh, the npm package
# installed and run, the page's zip opened in the browser), and built twice
# more, as two other builders would, to the same bytes
# (tests/packaging/check-reproducible.sh).
#
# Each leg's build folder is build/PRESET. Whatever an earlier command set
# there that the preset sets too (CELDUMP_TESTS=OFF of a test-free build, a
# build type), the preset's configure sets again; a folder configured for
# another checkout, generator or toolchain, which no configure can change,
# stops the leg with the command that removes it.
#
# A new leg is one line at the end: leg NAME COMMAND... (see leg below).
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=tools/lib.sh
. tools/lib.sh
usage="usage: bash tests/run-all.sh [format|dev|asan|fuzz|windows|arm64|wasm|packages...]"
# The legs asked for (all when none is named); the check of what the suite
# needs always runs first.
chosen=()
for argument in "$@"; do
  case "$argument" in
    --help | -h) echo "$usage" && exit 0 ;;
    -*) misuse "unknown option $argument" ;;
    format | dev | asan | fuzz | windows | arm64 | wasm | packages) chosen+=("$argument") ;;
    *) misuse "no such leg: $argument" ;;
  esac
done
# chosen NAME: whether the leg NAME runs in this run.
chosen() {
  [ "${#chosen[@]}" = 0 ] || [ "$1" = needs ] || [[ " ${chosen[*]} " == *" $1 "* ]]
}

# CTest runs as many tests at once as the machine has processors (the test
# presets leave the count to CTEST_PARALLEL_LEVEL; without it, one at a time).
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# Each leg's record (name, exit status, seconds, the JUnit files of its
# tests) for the closing summary, tests/summary.py. The JUnit files of an
# earlier run are not this run's.
results=$(mktemp -d -t celdump-run-all.XXXXXX)
rm -f build/*/junit.xml
run_started=$SECONDS
running=""

# A leg that has run this long is stopped (a hang of a step that has no time
# limit of its own): three times the longest leg on a busy machine of two
# cores.
leg_limit_minutes=60

# running_in PID: what runs under PID now, the longest running first: the
# tests CTest runs and the steps ninja runs (a test by its GoogleTest filter,
# a compiler by its source file), or else the processes that have started
# none.
running_in() {
  local ids
  ids=$(descendants "$1" | paste -s -d ,)
  [ -n "$ids" ] || return 0
  ps -o pid=,ppid=,etimes=,args= -p "$ids" | awk '
    { id = $1; up = $2; seconds[NR] = $3; $1 = $2 = $3 = ""; args[NR] = substr($0, 4)
      split(args[NR], words, " "); n = split(words[1], path, "/")
      pid[NR] = id; parent[NR] = up; name[id] = path[n]; has_child[up] = 1 }
    END {
      for (i = 1; i <= NR; i++) if (name[parent[i]] ~ /^(ctest|ninja)$/) driven = 1
      for (i = 1; i <= NR; i++) {
        if (driven ? name[parent[i]] !~ /^(ctest|ninja)$/ : has_child[pid[i]] || name[pid[i]] == "tee") continue
        what = args[i]
        if (match(what, /--gtest_filter=[^ ]*/)) what = substr(what, RSTART + 15, RLENGTH - 15)
        else if (what ~ / -c [^ ]+\.(cpp|c)( |$)/) {
          # ninja starts sh -c COMMAND: the source is the last -c operand.
          for (rest = what; match(rest, / -c [^ ]+/); rest = substr(rest, RSTART + RLENGTH))
            source = substr(rest, RSTART + 4, RLENGTH - 4)
          n = split(source, path, "/"); what = "compiling " path[n]
        } else if (length(what) > 90) what = substr(what, 1, 87) "..."
        printf "%d\t%s (%d s)\n", seconds[i], what, seconds[i]
      }
    }' | sort -rn | head -n 4 | cut -f 2 | paste -s -d ';' | sed 's/;/; /g'
}

# watch NAME PID OUTPUT: while the leg NAME (the process PID, whose output
# grows the file OUTPUT) runs, a line after each minute in which it printed
# nothing: how long it has run and what runs in it. Past the leg's limit, it
# stops the leg, saying where.
watch() {
  local name=$1 pid=$2 output=$3 started=$SECONDS size last=-1 quiet=$SECONDS nap
  # Stopped by the leg's end: the nap ends with it.
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  while sleep 10 & nap=$! && wait "$nap"; do
    size=$(stat -c %s "$output")
    [ "$size" = "$last" ] || quiet=$SECONDS
    last=$size
    if [ $((SECONDS - started)) -ge $((leg_limit_minutes * 60)) ]; then
      echo "== $name: stopped after $leg_limit_minutes min, still running: $(running_in "$pid")"
      # shellcheck disable=SC2046 # one id a word
      kill -TERM $(descendants "$pid") 2>/dev/null || true
      return 0
    fi
    if [ $((SECONDS - quiet)) -ge 60 ]; then
      echo "== $name: $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s in, nothing printed for a minute; running: $(running_in "$pid")"
      quiet=$SECONDS
    fi
  done
}

# run_leg NAME PREFIX COMMAND...: runs the leg NAME, its output (standard
# error too) watched, each line after PREFIX, and records it for the summary:
# its name, exit status, seconds and the JUnit files of its test presets
# (junit.xml in the build tree, as every test preset asks; workflow names
# them). Returns its exit status.
run_leg() {
  local name=$1 prefix=$2 status
  shift 2
  local started=$SECONDS output=$results/$name.output
  : >"$output"
  : >"$results/$name.junit"
  set +e
  {
    (
      set -e
      leg_name=$name
      "$@"
    ) 2>&1 | tee -a "$output" | sed -u "s/^/$prefix/"
  } &
  local pid=$!
  watch "$name" "$pid" "$output" &
  local watcher=$!
  wait "$pid"
  status=$?
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  set -e
  local junit="" file
  while read -r file; do
    [ ! "$file" -nt "$results/$name.started" ] || junit+="$file "
  done < <(sort -u "$results/$name.junit")
  printf '%s\t%s\t%s\t%s\n' "$name" "$status" "$((SECONDS - started))" "$junit" >>"$results/legs"
  return "$status"
}

# leg NAME COMMAND...: runs one leg of the suite. Its tests are the ones CTest
# reports in the JUnit files of its test presets; a leg without them counts
# as one test. The first leg that fails ends the run, after the summary (and
# stops the leg beside, if one runs).
leg() {
  local name=$1 status=0
  shift
  chosen "$name" || return 0
  beside_check
  echo "== $name: $*"
  running=$name
  touch "$results/$name.started"
  # Not in an AND-OR list: there the leg's set -e would be ignored.
  set +e
  run_leg "$name" "" "$@"
  status=$?
  set -e
  [ "$status" = 0 ] || exit "$status"
  running=""
}

# leg_beside NAME COMMAND...: starts the leg NAME beside the legs that follow,
# each line of its output after "NAME| " (in a run of every leg; legs named on
# the command line run one after the other). One leg at a time runs beside:
# beside_check (before each leg) and beside_wait (after the last) end the run
# when it failed.
beside_pid="" beside_name=""
leg_beside() {
  local name=$1
  shift
  chosen "$name" || return 0
  # Legs named on the command line run one after the other.
  if [ "${#chosen[@]}" != 0 ]; then
    leg "$name" "$@"
    return 0
  fi
  echo "== $name, beside the legs that follow (its lines after \"$name| \"): $*"
  touch "$results/$name.started"
  run_leg "$name" "$name| " "$@" &
  beside_pid=$! beside_name=$name
}
beside_check() {
  [ -n "$beside_pid" ] && ! kill -0 "$beside_pid" 2>/dev/null || return 0
  beside_wait
}
beside_wait() {
  [ -n "$beside_pid" ] || return 0
  local status=0
  ! kill -0 "$beside_pid" 2>/dev/null || echo "== waiting for the $beside_name leg"
  wait "$beside_pid" || status=$?
  beside_pid=""
  if [ "$status" != 0 ]; then
    running=$beside_name
    exit "$status"
  fi
}

# beside_stop: stops the leg beside (the run ends at another's failure); the
# summary shows it stopped.
beside_stop() {
  [ -n "$beside_pid" ] || return 0
  # shellcheck disable=SC2046 # one id a word
  kill -TERM $(descendants "$beside_pid") "$beside_pid" 2>/dev/null || true
  wait "$beside_pid" 2>/dev/null || true
  echo "== the $beside_name leg stopped"
  printf '%s\tstopped\t0\t\n' "$beside_name" >>"$results/legs"
  beside_pid=""
}

# not_run NAME REASON: a leg left out, with the reason, in the summary.
not_run() {
  chosen "$1" || return 0
  echo "== $1 NOT run: $2"
  printf '%s\tnot-run\t0\t%s\n' "$1" "$2" >>"$results/legs"
}

summary() {
  local status=$?
  [ -z "$running" ] || echo "== the $running leg failed (exit status $status); the run stops here"
  beside_stop
  # The python3 of the tests (tools/install-deps.sh installs it).
  local python=${CELDUMP_PYTHON:-/usr/bin/python3}
  if [ -e "$results/legs" ] && [ -x "$python" ]; then
    "$python" tests/summary.py "$results/legs" "$((SECONDS - run_started))" build/test-summary.txt ||
      status=1
  elif [ -e "$results/legs" ]; then
    # No python3 yet (the first leg installs it): the legs as recorded.
    echo "== summary"
    local name code seconds
    while IFS=$'\t' read -r name code seconds _; do
      echo "  $name: exit status $code, $seconds s"
    done <"$results/legs"
  fi
  rm -rf "$results"
  exit "$status"
}
trap summary EXIT

# configured_otherwise PRESET: how an earlier command configured the build
# folder of PRESET otherwise than the preset does, in one line: "stop ..."
# for what a configure cannot change (another checkout, generator or
# toolchain), "note ..." for a test-free configure, which the preset's sets
# right (every preset sets CELDUMP_TESTS); nothing when the folder is new or
# agrees.
configured_otherwise() {
  local cache=build/$1/CMakeCache.txt
  [ -f "$cache" ] || return 0
  "${CELDUMP_PYTHON:-/usr/bin/python3}" tests/configured_otherwise.py "$1" "$cache" "$(pwd -P)"
}

# folder_agrees PRESET: whether build/PRESET agrees with the preset; one
# configured otherwise is said, with what to do, and stops the leg. Names the
# folder's JUnit file for the summary.
folder_agrees() {
  local otherwise
  otherwise=$(configured_otherwise "$1")
  case "$otherwise" in
    stop*)
      echo "run-all.sh: build/$1 was configured ${otherwise#stop }, not as preset $1 configures it," \
        "and a configure cannot change that. Remove the folder (rm -rf build/$1) and run the test command again."
      return 1
      ;;
    note*) echo "run-all.sh: build/$1: ${otherwise#note }" ;;
  esac
  [ -z "${leg_name:-}" ] || echo "build/$1/junit.xml" >>"$results/$leg_name.junit"
}

# workflow PRESET: cmake --workflow --preset PRESET, in a build folder that
# agrees with the preset.
workflow() {
  folder_agrees "$1" || return 1
  cmake --workflow --preset "$1"
}

run_windows() {
  workflow mingw          # the Windows program, its unit tests under wine
  workflow mingw-blackbox # the black-box suite against celdump.exe under wine
}
run_arm64() {
  workflow arm64          # the arm64 program, its unit tests under qemu-aarch64
  workflow arm64-blackbox # the black-box suite against it under qemu-aarch64
}
# The WebAssembly program and the page built (preset wasm); then their tests
# (the unit tests under node, the page in three engines) beside the black-box
# suite against celdump.js under node (preset wasm-blackbox), which needs only
# the build.
run_wasm() {
  folder_agrees wasm || return 1
  cmake --preset wasm
  cmake --build --preset wasm
  touch "$results/wasm.built"
  ctest --preset wasm &
  local tests=$! status=0
  workflow wasm-blackbox || status=$?
  wait "$tests" || status=$?
  return "$status"
}
run_packages() {
  bash tools/package.sh
  bash tests/packaging/check-packages.sh
  # The check of the page's zip opens it with the browser test of build/wasm,
  # which the leg beside builds first.
  while [ "$beside_name" = wasm ] && kill -0 "$beside_pid" 2>/dev/null && [ ! -e "$results/wasm.built" ]; do
    sleep 5
  done
  bash tests/packaging/check-wasm-packages.sh
  bash tests/packaging/check-reproducible.sh
}

# What the suite needs (tools/install-deps.sh).
leg needs bash tools/install-deps.sh
# The C++ files formatted as .clang-format says; shellcheck and ESLint clean.
leg format bash tools/format.sh --check
# The WebAssembly program under node, and the page that runs it in Chromium,
# Firefox and WebKit (CELDUMP_REQUIRE_WASM=1, as in CI, makes their packages
# required): the longest leg, most of it the page's tests, which wait on the
# browsers; so it runs beside the legs that follow.
if bash tools/install-deps.sh --has wasm; then
  leg_beside wasm run_wasm
else
  not_run wasm "emscripten, node or another package of the wasm group is not installed"
fi
# The native build and tests.
leg dev workflow dev
# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer.
leg asan workflow asan
# The fuzz targets, short runs of fixed length.
leg fuzz workflow fuzz
# The Windows program under wine; tools/install-deps.sh said what is missing.
if bash tools/install-deps.sh --has windows; then
  leg windows run_windows
else
  not_run windows "the cross compiler or wine is not installed"
fi
# The arm64 program under qemu-aarch64.
if bash tools/install-deps.sh --has arm64; then
  leg arm64 run_arm64
else
  not_run arm64 "the aarch64 cross compiler or qemu-user is not installed"
fi
# The packages (tools/package.sh) and their checks.
leg packages run_packages
beside_wait
