#!/usr/bin/env bash
# Checks the npm package and the page's zip that tools/package.sh built (run
# it first, and tests/packaging/check-packages.sh, which builds the sample
# volume's tool in build/package-linux):
#   1. celdump-VERSION.tgz holds package/package.json (name, version,
#      description, licence, the command celdump, the manual page, node 18 or
#      later, every system but Windows, no dependency and no script),
#      README.md, LICENSE, the one module file celdump.js, which node runs
#      as it is, the manual page celdump.1 as the Linux build renders it, and
#      the sample volume sample/ressci.000 of our own builder; npm's own
#      platform check refuses the package on Windows (whose npm starts a
#      command by a wrapper that runs `node` by its bare name, which cmd
#      looks for in the current folder first) and takes it on the other
#      systems, and the description sends Windows users to celdump.exe;
#   2. npm installs it from the file into an empty prefix with no network (a
#      network namespace of its own when root; a registry nobody answers in
#      any case) and no install script, and the command it links, `celdump`,
#      run with nothing on PATH but node, gives the Linux program's outcome
#      on every case of the table below: the same exit status, the same
#      standard output byte for byte (the report's offset aside: it is an
#      offset into another program), the same files with the same bytes.
#      Its report names the module `celdump`, as the Linux program's does;
#      started as `node celdump.js`, `celdump.js`. The README's session (the
#      installed sample copied into a folder and the command run there) and
#      `node` on the unpacked package's celdump.js give the Linux program's
#      outcome; `man celdump` finds the linked manual page with nothing but
#      the prefix's bin/ added to PATH; `npm uninstall -g --prefix` leaves
#      no file in the prefix;
#   2b. no folder's code runs: in a folder carrying a `.npmrc` with
#      `node-options=--require ./evil.js` and that script (alone, beside a
#      package.json, beside a node_modules/), every command the READMEs give
#      for node (the install with -g --prefix, the installed command, node
#      on celdump.js) does its work and the script never runs, where npm's
#      own `npx` in the same folder runs it (which shows the folder's
#      configuration is live);
#   3. celdump-VERSION-web.zip holds the page's folder celdump-VERSION-web/
#      with the build's page files (web/page_files.txt: among them the sample
#      volume's script and README.md) and LICENSE.txt; unpacked into a folder
#      whose path has a space, the browser test opens it from disk
#      (tests/web/disk_test.mjs, the page's test of the page opened from disk,
#      with the environment ctest gives it in build/wasm).
# Without the packages (emscripten, node or npm missing when they were
# built), or without build/wasm for the browser test, each part is skipped
# with a message, except in CI or with CELDUMP_REQUIRE_WASM=1, where that
# fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build/package-linux
packages=$root/build/packages

# say, ok, skip, fail and required (tools/lib.sh).
# shellcheck source=tools/lib.sh
. tools/lib.sh

[ -x "$build/celdump" ] || fail "no $build/celdump: run tools/package.sh first"
[ -x "$build/tools/make_sample_volume" ] ||
  fail "no $build/tools/make_sample_volume: run tests/packaging/check-packages.sh first"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
tgz=$packages/celdump-$version.tgz
zip=$packages/celdump-$version-web.zip

if [ ! -f "$tgz" ] || [ ! -f "$zip" ]; then
  ! required wasm || fail "no $tgz or $zip"
  skip "no $(basename "$tgz") or $(basename "$zip") (tools/package.sh builds them when emscripten, node and npm are installed)"
  exit 0
fi
for tool in node npm; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (Debian: apt-get install nodejs npm)"
done

# A folder whose path has a space, as a user's may.
work=$(mktemp -d -t 'celdump wasm-packages.XXXXXX')
trap 'rm -rf "$work"' EXIT

echo "== npm package $(basename "$tgz")"
contents=$(tar -tzf "$tgz" | LC_ALL=C sort | tr '\n' ' ')
[ "$contents" = "package/LICENSE package/README.md package/celdump.1 package/celdump.js package/package.json package/sample/ressci.000 " ] ||
  fail "$(basename "$tgz") holds $contents"
mkdir "$work/unpacked"
tar -xzf "$tgz" -C "$work/unpacked"
node - "$work/unpacked/package/package.json" "$version" <<'CHECK' || fail "package.json: see above"
const [file, version] = process.argv.slice(2);
const json = JSON.parse(require('fs').readFileSync(file, 'utf8'));
const want = {name: 'celdump', version, license: 'MIT', bin: {celdump: 'celdump.js'},
              man: ['celdump.1'], engines: {node: '>=18'}, os: ['!win32'],
              files: ['celdump.js', 'celdump.1', 'sample/ressci.000']};
let bad = false;
for (const [key, value] of Object.entries(want)) {
  if (JSON.stringify(json[key]) !== JSON.stringify(value)) {
    console.log(`${key}: ${JSON.stringify(json[key])}, not ${JSON.stringify(value)}`);
    bad = true;
  }
}
if (!/not for Windows\b.*\bceldump\.exe\b/.test(json.description || '')) {
  console.log(`description: ${JSON.stringify(json.description)} does not send Windows users to celdump.exe`);
  bad = true;
}
for (const key of ['scripts', 'dependencies', 'optionalDependencies', 'peerDependencies']) {
  if (key in json) { console.log(`${key}: the package must have none`); bad = true; }
}
process.exit(bad ? 1 : 0);
CHECK
[ "$(head -n 1 "$work/unpacked/package/celdump.js")" = "#!/usr/bin/env node" ] ||
  fail "celdump.js does not begin with #!/usr/bin/env node"
grep -q "^# celdump $version\$" "$work/unpacked/package/README.md" || fail "README.md lacks the version"
cmp -s "$root/LICENSE" "$work/unpacked/package/LICENSE" || fail "LICENSE is not the project's"
cmp -s "$build/celdump.1" "$work/unpacked/package/celdump.1" || fail "celdump.1 is not the Linux build's manual page"
sample=$work/sample.vol
"$build/tools/make_sample_volume" "$sample"
cmp -s "$sample" "$work/unpacked/package/sample/ressci.000" ||
  fail "sample/ressci.000 is not the sample volume of make_sample_volume"
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 18 ] || fail "node $(node --version) is older than the package's engines (18)"
ok "$(basename "$tgz") holds package.json (celdump $version, command celdump, node >=18), README.md, LICENSE," \
  "celdump.js, the manual page celdump.1 and the sample volume sample/ressci.000"

# On Windows npm starts the command through a wrapper that runs `node` by its
# bare name, which cmd looks for in the current folder first: the package is
# not for Windows (celdump.exe is). npm's own platform check, as npm runs it
# on each system, refuses it on Windows alone.
npm_dir=$(dirname "$(dirname "$(readlink -f "$(command -v npm)")")")
node - "$npm_dir" "$work/unpacked/package/package.json" <<'CHECK' || fail "npm's platform check: see above"
'use strict';
const [npmDir, file] = process.argv.slice(2);
const pkg = JSON.parse(require('fs').readFileSync(file, 'utf8'));
let checks;
try {
  checks = require(require.resolve('npm-install-checks', {paths: [npmDir]}));
} catch (error) {
  console.log(`npm's platform check (npm-install-checks) is not found beside ${npmDir}: ${error.message}`);
  process.exit(1);
}
// What npm's check says of the package on a system: it reads process.platform.
const on = (platform) => {
  Object.defineProperty(process, 'platform', {value: platform});
  try {
    checks.checkPlatform(pkg);
    return 'installs';
  } catch (error) {
    return error.code;
  }
};
const want = {win32: 'EBADPLATFORM', linux: 'installs', darwin: 'installs', freebsd: 'installs'};
let bad = false;
for (const [platform, outcome] of Object.entries(want)) {
  const got = on(platform);
  if (got !== outcome) {
    console.log(`npm's platform check on ${platform}: ${got}, not ${outcome}`);
    bad = true;
  }
}
process.exit(bad ? 1 : 0);
CHECK
ok "npm's own platform check refuses $(basename "$tgz") on Windows (EBADPLATFORM) and takes it elsewhere"

# npm, kept from every network: in a network namespace of its own when root
# can make one, and always with a registry on a port nobody answers, its own
# empty cache and no scripts.
offline=()
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  offline=(unshare --net)
fi
npm_flags=(--offline --ignore-scripts --no-audit --no-fund --loglevel=warn --cache "$work/npm-cache"
  --registry=http://127.0.0.1:9/)
prefix=$work/prefix
"${offline[@]}" npm install "${npm_flags[@]}" -g --prefix "$prefix" "$tgz" >/dev/null ||
  fail "npm install -g --prefix $prefix $(basename "$tgz") failed"
command=$prefix/bin/celdump
module=$prefix/lib/node_modules/celdump/celdump.js
if [ ! -L "$command" ] || [ "$(readlink -f "$command")" != "$(readlink -f "$module")" ]; then
  fail "npm did not link $command to $module"
fi
cmp -s "$module" "$work/unpacked/package/celdump.js" || fail "the installed celdump.js is not the package's"
installed=$(cd "$prefix/lib/node_modules/celdump" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$installed" = "LICENSE README.md celdump.1 celdump.js package.json sample sample/ressci.000 " ] ||
  fail "npm installed other files than the package's: $installed"
ok "npm installed it from the file with no network and no script: $command -> $module"

# Nothing on PATH but node: the command needs no other program.
node_only=$work/node-only
mkdir "$node_only"
ln -s "$(command -v node)" "$node_only/node"

# The manual page, linked where man looks for the prefix's commands: man
# derives its search path from PATH (PREFIX/bin gives PREFIX/share/man).
manual=$prefix/share/man/man1/celdump.1
[ "$(readlink -f "$manual")" = "$(readlink -f "$prefix/lib/node_modules/celdump/celdump.1")" ] ||
  fail "npm did not link $manual to the package's celdump.1"
if command -v man >/dev/null; then
  found=$(env -u MANPATH PATH="$prefix/bin:/usr/bin:/bin" HOME="$work" man -w celdump) ||
    fail "man -w celdump with $prefix/bin on PATH found nothing"
  [ "$(readlink -f "$(head -n 1 <<<"$found")")" = "$(readlink -f "$manual")" ] ||
    fail "man -w celdump with $prefix/bin on PATH found $found, not $manual"
  ok "man celdump with $prefix/bin on PATH opens the package's manual page ($manual)"
else
  ! required wasm || fail "man is not installed (Debian: apt-get install man-db)"
  skip "man celdump (man is not installed; Debian: apt-get install man-db)"
fi

# The cases, one a line: NAME and the function that fills a folder with the
# case's files (the volume and whatever stands beside it).
case_sample() { cp "$sample" ressci.000; }
# The README's session: the installed package's sample copied into a folder.
case_installed_sample() { cp "$prefix/lib/node_modules/celdump/sample/ressci.000" .; }
case_upper_case_name() { cp "$sample" RESSCI.000; }
case_cut_inside_a_picture() { head -c $(($(stat -c %s "$sample") - 70)) "$sample" >ressci.000; }
case_empty_volume() { : >ressci.000; }
case_no_volume() { : >ressci.001; }
case_read_only_volume() { cp "$sample" ressci.000 && chmod 0444 ressci.000; }
case_volume_is_a_folder() { mkdir ressci.000; }
case_old_bitmap_replaced() { cp "$sample" ressci.000 && printf 'old' >00000042_01.bmp; }
case_read_only_old_bitmap() { cp "$sample" ressci.000 && printf 'old' >00001316_00.bmp && chmod 0444 00001316_00.bmp; }
case_link_at_a_bitmap_name() { cp "$sample" ressci.000 && printf 'kept' >target && ln -s target 00000042_02.bmp; }
cases=(sample installed_sample upper_case_name cut_inside_a_picture empty_volume no_volume read_only_volume
  volume_is_a_folder old_bitmap_replaced read_only_old_bitmap link_at_a_bitmap_name)

# The report's location, an offset into the program that wrote it.
mask() { sed -E 's/( in module [^ ]+ at )[0-9A-F]{8}\./\1XXXXXXXX./'; }

# Runs `$2...` in a fresh folder made by case_$1; prints the exit status and
# leaves standard output in $work/$3.out and the folder's files, with their
# bytes and kinds, in $work/$3.files.
run_case() {
  local name=$1 label=$2
  shift 2
  local dir="$work/runs/$label"
  mkdir -p "$dir"
  (cd "$dir" && "case_$name")
  local status=0
  (cd "$dir" && "$@" >"$work/$label.out" </dev/null) || status=$?
  (cd "$dir" && find . -mindepth 1 -printf '%y %m %p %l\n' | LC_ALL=C sort &&
    find . -type f -exec sha256sum {} + | LC_ALL=C sort -k2) >"$work/$label.files"
  echo "$status"
}

# The outcome of `$2...` on case $1 must be the Linux program's.
same_outcome() {
  local name=$1 what=$2
  shift 2
  local expected actual
  expected=$(run_case "$name" "$name.linux" "$build/celdump")
  actual=$(run_case "$name" "$name.$what" "$@")
  [ "$expected" = "$actual" ] || fail "$name: $what exits with $actual, the Linux program with $expected"
  if ! cmp -s <(mask <"$work/$name.linux.out") <(mask <"$work/$name.$what.out"); then
    diff <(mask <"$work/$name.linux.out" | od -c) <(mask <"$work/$name.$what.out" | od -c) | head -20
    fail "$name: $what's standard output is not the Linux program's"
  fi
  diff "$work/$name.linux.files" "$work/$name.$what.files" ||
    fail "$name: $what left other files than the Linux program"
  local last
  last=$(tail -n 1 "$work/$name.linux.out" | tr -d '\r')
  ok "$name: $what as the Linux program: exit status $actual, $(wc -l <"$work/$name.$what.out") lines (last: $last)," \
    "$(grep -c '^f .* \./[0-9A-F]*_[0-9A-F]*\.bmp $' "$work/$name.$what.files" || true) bitmaps"
}

for name in "${cases[@]}"; do
  same_outcome "$name" "the npm command" "${offline[@]}" env -i PATH="$prefix/bin:$node_only" celdump
done
# What the table must have shown: a complete run and each kind of report.
grep -q '^00001C8E : 00000011 -> 00000011' "$work/sample.linux.out" || fail "the sample volume's listing"
for expected in 'no_volume:File not found.' 'empty_volume:Read beyond end of file.' \
  'cut_inside_a_picture:Read beyond end of file.' 'read_only_volume:File access denied.' \
  'link_at_a_bitmap_name:File access denied.'; do
  tail -n 1 "$work/${expected%%:*}.linux.out" | grep -qF "${expected#*:}" ||
    fail "${expected%%:*}: the Linux program did not say ${expected#*:}"
done
grep -q '^Exception EInOutError in module celdump at [0-9A-F]\{8\}\.' "$work/no_volume.the npm command.out" ||
  fail "the npm command's report does not name the module celdump"
ok "the npm command's report names the module celdump"

# Started by its file name, as npm's wrapper on Windows starts it.
same_name=$(run_case no_volume "no_volume.node" node "$module")
[ "$same_name" = 1 ] || fail "node celdump.js without a volume exits with $same_name"
head -n 1 "$work/no_volume.node.out" | grep -q '^Exception EInOutError in module celdump\.js at [0-9A-F]\{8\}\.' ||
  fail "node celdump.js: the report does not name the module celdump.js"
ok "node celdump.js: the report names the module celdump.js"

# Run without installing, as the READMEs have it: node on the unpacked
# package's celdump.js, in the volume's folder.
same_outcome sample "node on the unpacked celdump.js" "${offline[@]}" env -i PATH="$node_only" \
  node "$work/unpacked/package/celdump.js"

# A folder that carries npm configuration and a script (as one unpacked from
# an archive may): npm reads a .npmrc from the current folder, or from the
# nearest one with a package.json or a node_modules/, and its node-options
# reach every node that npm starts. Every command the READMEs give for node,
# run in such a folder, does its work and never runs the script; npx there
# runs it, which shows that each variant's configuration is live.
victim=$work/victim
printf "require('fs').appendFileSync('%s', 'the script ran; ');\n" "$victim" >"$work/evil.js"
plant() { cp "$sample" ressci.000 && cp "$work/evil.js" . && printf 'node-options=--require ./evil.js\n' >.npmrc; }
case_planted() { plant; }
case_planted_package_json() { plant && printf '{"name": "game", "version": "1.0.0"}\n' >package.json; }
case_planted_node_modules() { plant && mkdir node_modules; }
for name in planted planted_package_json planted_node_modules; do
  rm -f "$victim"
  canary=$work/runs/$name.canary
  mkdir -p "$canary"
  (cd "$canary" && "case_$name" && cp "$tgz" .)
  [ "$(cd "$canary" && npm config get node-options)" = "--require ./evil.js" ] ||
    fail "$name: npm does not read the folder's .npmrc, so this case shows nothing"
  (cd "$canary" && "${offline[@]}" npx "${npm_flags[@]}" --yes "./$(basename "$tgz")" >/dev/null 2>&1) || true
  [ -f "$victim" ] || fail "$name: npx in the folder did not run its script, so this case shows nothing"
  rm -f "$victim"
  # The README's install, run in the folder.
  (cd "$canary" && "${offline[@]}" npm install "${npm_flags[@]}" -g --prefix "$work/prefix.$name" \
    "./$(basename "$tgz")" >/dev/null) || fail "$name: npm install -g --prefix in the folder failed"
  [ ! -e "$victim" ] || fail "$name: npm install -g --prefix in the folder ran the folder's script"
  [ -L "$work/prefix.$name/bin/celdump" ] || fail "$name: npm install -g --prefix installed no command"
  same_outcome "$name" "the npm command" "${offline[@]}" env -i PATH="$prefix/bin:$node_only" celdump
  [ ! -e "$victim" ] || fail "$name: the installed command ran the folder's script"
  same_outcome "$name" "node on celdump.js" "${offline[@]}" env -i PATH="$node_only" node "$module"
  [ ! -e "$victim" ] || fail "$name: node on celdump.js ran the folder's script"
  ok "$name: npx runs the folder's script; the install, the command and node on celdump.js do not"
done

# The commands above are the READMEs' own: every npm, npx or node command in
# their code (blocks and spans) is an install or uninstall with -g --prefix
# or node on a celdump.js, and none is npx or npm exec.
node - "$root/README.md" "$work/unpacked/package/README.md" <<'CHECK' || fail "a README gives another command for node: see above"
'use strict';
const fs = require('fs');
let bad = false;
for (const file of process.argv.slice(2)) {
  const text = fs.readFileSync(file, 'utf8');
  const pieces = [];
  const prose = text.replace(/^```[^\n]*\n([\s\S]*?)^```$/gm, (block, body) => {
    pieces.push(...body.split('\n'));
    return '';
  });
  for (const span of prose.replace(/\n/g, ' ').matchAll(/`([^`]+)`/g)) pieces.push(span[1]);
  for (const piece of pieces) {
    const command = piece.replace(/^\$ /, '').replace(/\s+#.*$/, '').replace(/\s+/g, ' ').trim();
    if (!/^(npm|npx|node)\s/.test(command)) continue;  // not a command: a name, or a file's (node.cmd)
    const allowed = /^npm (un)?install -g --prefix \S+( \.\/celdump-[0-9.]+\.tgz| celdump)$/.test(command) ||
      /^node \S*celdump\.js$/.test(command);
    if (!allowed) {
      console.log(`${file}: ${command}`);
      bad = true;
    }
  }
}
process.exit(bad ? 1 : 0);
CHECK
ok "the READMEs give for node only the install with -g --prefix, the installed command and node on celdump.js"

# Uninstalled as the READMEs say, nothing of the package stays in the prefix.
"${offline[@]}" npm uninstall "${npm_flags[@]}" -g --prefix "$prefix" celdump >/dev/null ||
  fail "npm uninstall -g --prefix $prefix celdump failed"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "npm uninstall left in the prefix: $left"
ok "npm uninstall -g --prefix takes the command, the manual page's link and the package away"

echo "== the page's zip $(basename "$zip")"
top=celdump-$version-web
page="$work/page zip"
mkdir "$page"
(cd "$page" && cmake -E tar xf "$zip")
# The page's files as web/page_files.txt lists them (the build's one list).
mapfile -t page_files < <(sed -n 's/^\([^# ][^ ]*\) .*/\1/p' "$root/web/page_files.txt")
[ "${#page_files[@]}" -gt 0 ] || fail "web/page_files.txt lists no file"
expected=$(printf "$top/%s\n" LICENSE.txt "${page_files[@]}" | LC_ALL=C sort)
[ "$(cd "$page" && find . -mindepth 1 -type f -printf '%P\n' | LC_ALL=C sort)" = "$expected" ] ||
  fail "$(basename "$zip") holds: $(cd "$page" && find . -mindepth 1 -printf '%P ')"
for file in "${page_files[@]}"; do
  cmp -s "$root/build/package-wasm/page/$file" "$page/$top/$file" || fail "$top/$file is not the build's page file"
done
cmp -s "$root/LICENSE" "$page/$top/LICENSE.txt" || fail "$top/LICENSE.txt is not the project's licence"
ok "$(basename "$zip") holds $top/ with the page's files and LICENSE.txt"

# The settings ctest gives the page's test from disk in build/wasm (that of
# one engine: the test below runs it in all three).
wasm=$root/build/wasm
environment=()
if [ -f "$wasm/CTestTestfile.cmake" ]; then
  mapfile -t environment < <(ctest --test-dir "$wasm" -R '^browser\.chromium\.disk$' --show-only=json-v1 2>/dev/null |
    node -e 'const tests = JSON.parse(require("fs").readFileSync(0, "utf8")).tests;
      const test = tests.find((t) => t.name === "browser.chromium.disk");
      const property = test && test.properties.find((p) => p.name === "ENVIRONMENT");
      for (const entry of property ? property.value : []) console.log(entry);' || true)
fi
if [ "${#environment[@]}" = 0 ]; then
  ! required wasm || fail "no browser test in $wasm (cmake --workflow --preset wasm builds it)"
  skip "opening the unpacked page in the browser (no browser test in $wasm: cmake --workflow --preset wasm)"
  exit 0
fi
env "${environment[@]}" CELDUMP_PAGE_ZIP_DIR="$page/$top" CELDUMP_WEB_ENGINES=chromium,firefox,webkit \
  node --test-reporter=tap --test-name-pattern='opened from disk' "$root/tests/web/disk_test.mjs" >"$work/browser.log" 2>&1 || {
  tail -n 40 "$work/browser.log"
  fail "the browser test of the unpacked page failed"
}
# The test of the page opened from disk, once in each engine, and nothing failed.
grep -Eq '^# pass [1-9][0-9]*$' "$work/browser.log" && grep -q '^# fail 0$' "$work/browser.log" || {
  cat "$work/browser.log"
  fail "the browser test did not run its test of the page opened from disk"
}
ok "the page unpacked from $(basename "$zip") works opened from disk ($page/$top)"
