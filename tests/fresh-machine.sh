#!/usr/bin/env bash
# The README's two commands on a fresh machine: bash tests/fresh-machine.sh [--keep]
#
# Makes a minimal Debian 12 root with only git, CMake, Ninja and g++
# (mmdebstrap, from Debian's package archive), clones the current commit into
# it and, in a chroot, runs the two set-up commands of the README (For
# developers) exactly as the README writes them:
#   1. the demo command, as root: it must exit 0 and print the listing of the
#      README's example session;
#   2. the test command as a user without root or sudo: before building
#      anything it must stop with a non-zero status, naming the missing
#      packages and the command that installs them;
#   3. the test command as root: it must install what the suite needs itself
#      and pass.
# Needs root, mmdebstrap and Debian's package archive; takes several minutes
# (not part of CI's run). Each step's output is in WORK/*.log; WORK (under
# TMPDIR) is removed at the end unless --keep is given.
set -euo pipefail
usage="usage: bash tests/fresh-machine.sh [--keep]"
keep=0
case "${1:-}" in
  "") ;;
  --keep) keep=1 ;;
  --help | -h) echo "$usage" && exit 0 ;;
  *) printf 'fresh-machine.sh: unknown option %s\n%s\n' "$1" "$usage" >&2 && exit 2 ;;
esac
[ "$#" -le 1 ] || { printf 'fresh-machine.sh: too many arguments\n%s\n' "$usage" >&2 && exit 2; }

source_tree=$(cd "$(dirname "$0")/.." && pwd)
readme=$source_tree/README.md
fail() {
  echo "fresh-machine: FAIL: $*"
  exit 1
}
say() { echo "fresh-machine: $*"; }

[ "$(id -u)" = 0 ] || fail "needs root (mmdebstrap, chroot and mounts)"
command -v mmdebstrap >/dev/null || fail "needs mmdebstrap (Debian: mmdebstrap)"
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
root=$work/root
cleanup() {
  # The mounts live in a mount namespace of their own, gone with it; check
  # anyway before removing anything.
  if findmnt -rno TARGET | grep -q "^$root"; then
    echo "fresh-machine: $root still has mounts; not removed"
    return
  fi
  if [ "$keep" = 1 ]; then
    echo "fresh-machine: kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

started=$SECONDS
step_started=$SECONDS
elapsed() { echo "$((SECONDS - step_started)) s"; }

say "making a minimal Debian 12 root in $root (mmdebstrap, log: $work/mmdebstrap.log)"
mmdebstrap --variant=apt --include=git,cmake,ninja-build,g++,ca-certificates bookworm "$root" \
  >"$work/mmdebstrap.log" 2>&1 || { tail -20 "$work/mmdebstrap.log"; fail "mmdebstrap failed"; }
say "root made in $(elapsed)"
cp /etc/resolv.conf "$root/etc/resolv.conf"
chroot "$root" useradd --create-home --shell /bin/bash newcomer

# Clones of the current commit: root's and the newcomer's.
for home in root home/newcomer; do
  git clone -q --no-hardlinks "$source_tree" "$root/$home/celdump"
  git -C "$root/$home/celdump" -c advice.detachedHead=false checkout -q "$commit"
done
chroot "$root" chown -R newcomer:newcomer /home/newcomer/celdump

# in_chroot LOG USER COMMAND [SHOWN]: runs COMMAND with bash in USER's clone,
# with a clean environment, in a mount namespace with what a chroot needs
# (the root a mount point, /proc, /sys, /dev with /dev/pts and /dev/shm, a
# /tmp of its own); its
# output goes to LOG, and its lines that match the pattern SHOWN (all by
# default) to the terminal. Sets status.
in_chroot() {
  local log=$1 user=$2 command=$3 shown=${4:-}
  local home=/root as=()
  if [ "$user" != root ]; then
    home=/home/$user
    as=(setpriv --reuid="$user" --regid="$user" --init-groups)
  fi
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
    env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb \
    bash -c "cd ~/celdump && $command" </dev/null 2>&1 | tee "$log" |
    grep --line-buffered -E "$shown" | sed -u 's/^/    | /'
  status=${PIPESTATUS[0]}
  set -e
}

say "1. as root: $demo"
step_started=$SECONDS
in_chroot "$work/demo.log" root "$demo"
[ "$status" = 0 ] || fail "the demo command exited with status $status (log: $work/demo.log)"
listed=$(tr -d '\r' <"$work/demo.log" | grep -E '^[0-9A-F]{8} : [0-9A-F]{8} -> [0-9A-F]{8}$' || true)
[ "$listed" = "$expected" ] || fail "the demo did not print the README's sample listing (log: $work/demo.log)"
grep -q "cd /root/celdump/build/release" "$work/demo.log" &&
  fail "the demo's output shows Ninja's echo of its command line"
say "1. the demo printed the sample listing, in $(elapsed)"

say "2. as a user without root or sudo: $tests"
step_started=$SECONDS
in_chroot "$work/tests-user.log" newcomer "$tests"
took=$((SECONDS - step_started))
[ "$status" != 0 ] || fail "the test command passed for a user who cannot install what it needs"
grep -q "install them with:  sudo bash /home/newcomer/celdump/tools/install-deps.sh" "$work/tests-user.log" ||
  fail "the test command did not name the command that installs what is missing"
grep -q "^install-deps: missing: .*python3-pil" "$work/tests-user.log" || fail "the missing packages are not named"
[ ! -e "$root/home/newcomer/celdump/build" ] || fail "the test command built something before stopping"
say "2. it stopped with status $status after $took s, naming the missing packages and the install command"

say "3. as root: $tests"
step_started=$SECONDS
in_chroot "$work/tests.log" root "$tests" '^(== |install-deps:|check-packages:|.*tests passed|.*FAIL|[0-9]+ passed, )'
[ "$status" = 0 ] || fail "the test command exited with status $status (log: $work/tests.log)"
grep -q "^install-deps: installing with apt-get: .*(the i386 architecture added for wine32:i386)" \
  "$work/tests.log" || fail "the test command did not install what it needs, with wine's 32-bit part"
grep -q "^== windows NOT run" "$work/tests.log" && fail "the Windows leg did not run"
grep -q "^== arm64 NOT run" "$work/tests.log" && fail "the arm64 leg did not run"
# Mount namespaces and strace work here: every Linux test runs, in the root
# pass or in the pass as user 65534 (unprivileged.*), each skipping there what
# needs the other. Under wine the tests of the fault seam and of mounts skip.
test_names() {
  grep -E "Test +#[0-9]+: .*$1" "$work/tests.log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+).*/\1/' |
    grep -v '^wine\.' | sed -E 's/(^|\.)unprivileged\./\1/' | sort -u
}
never_ran=$(comm -23 <(test_names '\*\*\*Skipped') <(test_names ' Passed'))
[ -z "$never_ran" ] || fail "tests skipped in every pass (log: $work/tests.log): $never_ran"
say "3. it installed what it needs and passed, in $(elapsed)"

say "PASSED in $((SECONDS - started)) s in all"
