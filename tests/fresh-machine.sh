#!/usr/bin/env bash
# The README's two commands on fresh machines:
#   bash tests/fresh-machine.sh [--keep] [RELEASE...]
#
# RELEASE is bookworm (Debian 12) or trixie (Debian 13); both by default, one
# after the other. For each, it makes a minimal root of that release with only
# git, CMake, Ninja and g++ (mmdebstrap, from Debian's package archive), clones
# the current commit into it and, in a chroot, runs the two set-up commands of
# the README (For developers) exactly as the README writes them, in the
# environment a container starts with (env -i with HOME, PATH and TERM only:
# no locale at all):
#   1. the demo command, as root: it must exit 0 and print the listing of the
#      README's example session;
#   2. the test command as a user without root or sudo, whose home folder is
#      not writable: before building anything it must stop with a non-zero
#      status, naming the missing packages and the command that installs them;
#   3. the test command as root: it must install what the suite needs itself
#      and pass;
#   4. both commands again as root with LANG=C, and
#   5. with LC_ALL=C.UTF-8, umask 077 and a TMPDIR whose name has a space:
#      the demo prints the listing, the test command passes. These reuse the
#      build folders of step 3, so they cost the tests' time, not a build.
# Needs root, mmdebstrap, useradd and Debian's package archive; takes about
# 30 minutes per release on 15 cores (steps 1 to 3 about 12, steps 4 and 5
# about 8 each; not part of CI's run). It prints the time of each step and,
# at the end, one line per release: PASSED or FAILED, and its time; it exits
# 0 only when every release passed. Each step's output is in
# WORK/RELEASE/*.log; WORK (under TMPDIR) is removed at the end unless --keep
# is given. Two runs may go at once (each has a WORK of its own), for instance
# one per release.
set -euo pipefail
usage="usage: bash tests/fresh-machine.sh [--keep] [bookworm|trixie...]"
source_tree=$(cd "$(dirname "$0")/.." && pwd)
# say, fail, misuse and descendants (tools/lib.sh).
# shellcheck source=tools/lib.sh
. "$source_tree/tools/lib.sh"
keep=0
releases=()
for argument in "$@"; do
  case "$argument" in
    --keep) keep=1 ;;
    --help | -h) echo "$usage" && exit 0 ;;
    bookworm | trixie)
      [[ " ${releases[*]} " == *" $argument "* ]] || releases+=("$argument")
      ;;
    -*) misuse "unknown option $argument" ;;
    *) misuse "no such release $argument" ;;
  esac
done
[ "${#releases[@]}" -gt 0 ] || releases=(bookworm trixie)

readme=$source_tree/README.md

[ "$(id -u)" = 0 ] || fail "needs root (mmdebstrap, chroot and mounts)"
command -v mmdebstrap >/dev/null || fail "needs mmdebstrap (Debian: mmdebstrap)"
command -v useradd >/dev/null || fail "needs useradd (Debian: passwd)"
commit=$(git -C "$source_tree" rev-parse HEAD)
if [ -n "$(git -C "$source_tree" status --porcelain)" ]; then
  say "note: the work tree has changes that are not committed; the check runs commit $commit"
fi

# The set-up commands: the first sh block after the heading For developers, two lines.
mapfile -t commands < <(awk '/^## For developers/ { section = 1 }
  section && /^```sh$/ { block = 1; next }
  block && /^```$/ { exit }
  block && NF { print }' "$readme")
[ "${#commands[@]}" = 2 ] || fail "the README's set-up has ${#commands[@]} commands, not 2"
demo=${commands[0]}
tests=${commands[1]}
[[ "$demo" == *"--preset demo"* ]] || fail "the README's first set-up command is not the demo: $demo"
say "the README's commands: '$demo' and '$tests'"
# The listing of the README's example session, which the demo must print.
expected=$(awk '/^```console$/ { block = 1; next } block && /^```$/ { exit } block { print }' "$readme" |
  grep -E '^[0-9A-F]{8} : [0-9A-F]{8} -> [0-9A-F]{8}$') || fail "no listing in the README's example session"

work=$(mktemp -d "${TMPDIR:-/tmp}/celdump-fresh.XXXXXX")

# The processes that run in a root of this check (the chroot's), by their id:
# ended with the check, however it ends.
chroot_processes() {
  local root=$1 entry
  for entry in /proc/[0-9]*; do
    [ "$(readlink "$entry/root" 2>/dev/null)" != "$root" ] || echo "${entry#/proc/}"
  done
}
# They are gone once the kernel has reaped them, which a busy machine may
# take its time over: up to two minutes are waited for.
stop_chroot_processes() {
  local root=$1 pids tries=0
  while pids=$(chroot_processes "$root") && [ -n "$pids" ] && [ "$tries" -lt 240 ]; do
    # shellcheck disable=SC2086 # one id a word
    kill -KILL $pids 2>/dev/null || true
    sleep 0.5
    tries=$((tries + 1))
  done
}

# Whether anything is mounted at the folder $1 or under it. findmnt -r
# writes a space, a tab or a backslash of a name as \xHH, which printf %b
# turns back; the names are compared as text, not as patterns.
mounts_under() {
  local folder=$1 target
  while IFS= read -r target; do
    target=$(printf '%b' "$target")
    if [ "$target" = "$folder" ] || [[ "$target" == "$folder"/* ]]; then return 0; fi
  done < <(findmnt -rno TARGET)
  return 1
}

# Removes a release's root, and its logs too unless it failed; --keep keeps
# both. The mounts live in mount namespaces of their own, gone with their last
# process; check anyway before removing anything, and never remove across a
# mount (--one-file-system).
remove_release() {
  local folder=$1 passed=$2
  stop_chroot_processes "$folder/root"
  if mounts_under "$folder"; then
    echo "fresh-machine: $folder still has mounts; not removed"
    return 1
  fi
  [ "$keep" = 0 ] || return 0
  if [ "$passed" = 1 ]; then
    rm -rf --one-file-system "$folder"
  else
    rm -rf --one-file-system "$folder/root"
  fi
}
checking="" # the check of a release under way, in the background
cleanup() {
  if [ -n "$checking" ]; then
    # shellcheck disable=SC2046 # one id a word
    kill -KILL "$checking" $(descendants "$checking") 2>/dev/null || true
  fi
  local folder
  for folder in "$work"/*/; do
    if [ -d "$folder/root" ]; then remove_release "${folder%/}" 0 || true; fi
  done
  if [ "$keep" = 1 ]; then
    echo "fresh-machine: kept $work"
  elif ! rmdir "$work" 2>/dev/null; then
    echo "fresh-machine: the logs are kept in $work"
  fi
}
trap cleanup EXIT
trap 'echo "fresh-machine: stopped"; exit 130' INT TERM

# The check of one release, in steps, each run by check_release (below) in a
# subshell of its own with these set: release, system (its name), folder
# (WORK/RELEASE, with the logs), root (the release's minimal root there); say
# and fail name the release. elapsed: the time since step_started.
elapsed() { echo "$((SECONDS - step_started)) s"; }

# The root: a minimal root of the release with git, CMake, Ninja and g++, the
# in_root COMMAND...: COMMAND in the release's root, without this machine's
# TMPDIR, which names a folder the root has not (mktemp would fail there).
in_root() {
  env -u TMPDIR chroot "$root" "$@"
}

# certificate authorities this machine trusts, the user newcomer, and clones of
# the current commit for root and the newcomer.
make_root() {
  say "making a minimal $system root in $root (mmdebstrap, log: $folder/mmdebstrap.log)"
  mmdebstrap --variant=apt --include=git,cmake,ninja-build,g++,ca-certificates "$release" "$root" \
    >"$folder/mmdebstrap.log" 2>&1 || { tail -20 "$folder/mmdebstrap.log"; fail "mmdebstrap failed"; }
  say "root made in $(elapsed): $(in_root g++ --version | head -1), $(in_root cmake --version | head -1)"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The certificate authorities this machine trusts beyond Debian's own (a
  # network's proxy that signs what it passes on), trusted in the root as
  # here: the test command fetches the web page's npm packages over it.
  local authority
  for authority in /usr/local/share/ca-certificates/*.crt; do
    [ -e "$authority" ] || continue
    cp "$authority" "$root/usr/local/share/ca-certificates/"
  done
  in_root update-ca-certificates >/dev/null 2>&1 || fail "update-ca-certificates failed in the root"
  # This machine's useradd: the minimal Debian 13 has none.
  useradd --root "$root" --create-home --user-group --shell /bin/bash newcomer ||
    fail "cannot add the user newcomer to the root"

  # Clones of the current commit: root's and the newcomer's.
  local home
  for home in root home/newcomer; do
    git clone -q --no-hardlinks "$source_tree" "$root/$home/celdump"
    git -C "$root/$home/celdump" -c advice.detachedHead=false checkout -q "$commit"
  done
  in_root chown -R newcomer:newcomer /home/newcomer/celdump
}

# in_chroot LOG USER COMMAND [SHOWN]: runs COMMAND with bash in USER's clone in
# the release's root, in the environment a container gives (HOME, PATH and
# TERM only) plus the NAME=VALUE pairs of the array extra (none by default),
# with the umask of $mask (022 by default); in a mount namespace with what a
# chroot needs (the root a mount point, /proc, /sys, /dev with /dev/pts and
# /dev/shm, a /tmp of its own, in which a TMPDIR of extra is made, open to
# all as /tmp is). Its output goes to LOG, and its lines that match the
# pattern SHOWN (all by default) to the terminal. Sets status.
extra=()
mask=022
in_chroot() {
  local log=$1 user=$2 command=$3 shown=${4:-}
  local home=/root as=() pair
  if [ "$user" != root ]; then
    home=/home/$user
    as=(setpriv --reuid="$user" --regid="$user" --init-groups)
  fi
  local prepare="umask $mask"
  for pair in "${extra[@]}"; do
    if [[ "$pair" == TMPDIR=* ]]; then
      prepare="mkdir -p -m 1777 $(printf '%q' "${pair#TMPDIR=}") && $prepare"
    fi
  done
  set +e
  unshare --mount --propagation private bash -c '
    set -e
    root=$1
    shift
    # The root a mount point, as on a machine: the tests mount in namespaces of their own.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    exec chroot "$root" "$@"' fresh "$root" "${as[@]}" \
    env -i HOME="$home" PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb "${extra[@]}" \
    bash -c "$prepare && cd ~/celdump && $command" </dev/null 2>&1 | tee "$log" |
    grep --line-buffered -E "$shown" | sed -u "s/^/    $release | /"
  status=${PIPESTATUS[0]}
  set -e
}

# check_demo STEP LOG: the demo, as root: it prints the README's sample listing.
check_demo() {
  local step=$1 log=$folder/$2
  say "$step as root${extra[*]:+ with ${extra[*]}}: $demo"
  step_started=$SECONDS
  in_chroot "$log" root "$demo"
  [ "$status" = 0 ] || fail "the demo command exited with status $status (log: $log)"
  local listed
  listed=$(tr -d '\r' <"$log" | grep -E '^[0-9A-F]{8} : [0-9A-F]{8} -> [0-9A-F]{8}$' || true)
  [ "$listed" = "$expected" ] || fail "the demo did not print the README's sample listing (log: $log)"
  grep -q "cd /root/celdump/build/release" "$log" &&
    fail "the demo's output shows Ninja's echo of its command line"
  say "$step the demo printed the sample listing, in $(elapsed)"
}

# 2. The test command as a user without root or sudo: it stops before
# building anything, naming the missing packages and the install command.
check_tests_as_user() {
  say "2. as a user without root or sudo, its home folder not writable: $tests"
  step_started=$SECONDS
  chmod 555 "$root/home/newcomer"
  in_chroot "$folder/tests-user.log" newcomer "$tests"
  [ "$status" != 0 ] || fail "the test command passed for a user who cannot install what it needs"
  grep -q "install them with:  sudo bash /home/newcomer/celdump/tools/install-deps.sh" "$folder/tests-user.log" ||
    fail "the test command did not name the command that installs what is missing"
  grep -q "^install-deps: missing: .*python3-pil" "$folder/tests-user.log" || fail "the missing packages are not named"
  [ ! -e "$root/home/newcomer/celdump/build" ] || fail "the test command built something before stopping"
  say "2. it stopped with status $status after $(elapsed), naming the missing packages and the install command"
}

# test_names PATTERN: the Linux tests whose line in the log of step 3 matches
# PATTERN, without the prefix of their pass.
test_names() {
  grep -E "Test +#[0-9]+: .*$1" "$folder/tests.log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+).*/\1/' |
    grep -Ev '^(wine|wasm)\.' | sed -E 's/(^|\.)unprivileged\./\1/' | sort -u
}

# ran_by_another_program: the tests that the Windows or the WebAssembly program
# passed (wine.*, wasm.*), named as the native and the arm64 legs name them. A
# test of what only that program has (a drive letter) skips on Linux by design.
ran_by_another_program() {
  grep -E "Test +#[0-9]+: .* Passed" "$folder/tests.log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+).*/\1/' |
    grep -E '^(wine|wasm)\.' | sed -E 's/^(wine|wasm)\.//; s/(^|\.)unprivileged\./\1/; p; s/^/arm64./' |
    sort -u
}

# The lines of the test command's log shown on the terminal.
shown_of_tests='^(== |install-deps:|check-packages:|.*tests passed|.*FAIL|[0-9]+ passed, )'

# 3. The test command as root: it installs what it needs and passes, with
# every leg run and no Linux test skipped in every pass.
check_tests_as_root() {
  say "3. as root: $tests"
  step_started=$SECONDS
  in_chroot "$folder/tests.log" root "$tests" "$shown_of_tests"
  [ "$status" = 0 ] || fail "the test command exited with status $status (log: $folder/tests.log)"
  grep -q "^install-deps: installing with apt-get: .*(the i386 architecture added for wine32:i386)" \
    "$folder/tests.log" || fail "the test command did not install what it needs, with wine's 32-bit part"
  grep -q "^== windows NOT run" "$folder/tests.log" && fail "the Windows leg did not run"
  grep -q "^== arm64 NOT run" "$folder/tests.log" && fail "the arm64 leg did not run"
  grep -q "^== wasm NOT run" "$folder/tests.log" && fail "the WebAssembly leg did not run"
  # Mount namespaces and strace work here: every Linux test runs, in the root
  # pass or in the pass as user 65534 (unprivileged.*), each skipping there
  # what needs the other. Under wine the tests of the fault seam and of mounts
  # skip, under node those of a closed standard output (node reopens it); a
  # test of what only those programs have runs there alone.
  local never_ran
  never_ran=$(comm -23 <(test_names '\*\*\*Skipped') <(sort -u <(test_names ' Passed') <(ran_by_another_program)))
  [ -z "$never_ran" ] || fail "tests skipped in every pass (log: $folder/tests.log): $never_ran"
  say "3. it installed what it needs and passed, in $(elapsed)"
}

# check_again STEP NAME: both commands as root once more, in the environment
# of extra and mask, on the build folders of step 3: the demo prints the
# listing, the test command passes with every leg run and no test failed.
check_again() {
  local step=$1 name=$2
  check_demo "$step" "demo-$name.log"
  say "$step as root${extra[*]:+ with ${extra[*]}}${mask:+, umask $mask}: $tests"
  step_started=$SECONDS
  local log=$folder/tests-$name.log
  in_chroot "$log" root "$tests" "$shown_of_tests"
  [ "$status" = 0 ] || fail "the test command exited with status $status (log: $log)"
  grep -q "^== .* NOT run" "$log" && fail "a leg did not run (log: $log)"
  grep -Eq "^[0-9]+ passed, 0 failed, " "$log" || fail "no totals with 0 failed (log: $log)"
  say "$step the test command passed, in $(elapsed)"
}

# check_release RELEASE: the steps in a minimal root of RELEASE, in
# WORK/RELEASE. Exits (it runs in a subshell of its own) with 0 when all pass.
check_release() {
  release=$1
  case "$release" in
    bookworm) system="Debian 12" ;;
    trixie) system="Debian 13" ;;
  esac
  folder=$work/$release
  root=$folder/root
  # shellcheck disable=SC2034 # the name say and fail give (tools/lib.sh)
  script_name="fresh-machine: $release"
  mkdir "$folder"
  step_started=$SECONDS
  make_root
  check_demo 1. demo.log
  check_tests_as_user
  check_tests_as_root
  extra=(LANG=C)
  check_again 4. lang-c
  extra=(LC_ALL=C.UTF-8 "TMPDIR=/tmp/a folder with spaces")
  mask=077
  check_again 5. utf8-umask077-tmpdir
}

results=()
failed=0
for release in "${releases[@]}"; do
  started=$SECONDS
  # In the background, so that a signal reaches the trap at once.
  (
    set -e
    check_release "$release"
  ) &
  checking=$!
  set +e
  wait "$checking"
  status=$?
  set -e
  checking=""
  took=$((SECONDS - started))
  if [ "$status" = 0 ]; then
    results+=("$release: PASSED in $took s")
    remove_release "$work/$release" 1 || true
  else
    results+=("$release: FAILED after $took s (logs: $work/$release/*.log)")
    failed=1
    remove_release "$work/$release" 0 || true
  fi
done
for result in "${results[@]}"; do say "$result"; done
exit "$failed"
