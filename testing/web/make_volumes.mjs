// Makes the volumes of the page's tests (testing/web/volumes.mjs) and the
// Linux program's runs on them, once, in CELDUMP_WEB_SHARED, for the tests of
// every engine and subject to read (testing/web/page_session.mjs). CTest runs
// it as the fixtures the page's tests require (tests/web/CMakeLists.txt):
//
//   node make_volumes.mjs           every volume, and the Linux program's
//                                   runs but the slow ones (browser.volumes)
//   node make_volumes.mjs NAME...   the slow runs on those volumes, each a
//                                   test of its own (browser.linux.NAME)
//   node make_volumes.mjs --slow    prints the names of the slow runs
//
// What was made before stands while the programs and the scripts that made
// it are the same (ready.json in the folder, and made-by.json in a run's,
// written last, name them with their sizes and times); otherwise the folder
// is made anew (a run's, or all).
//
// Settings in the environment: CELDUMP_WEB_SHARED, CELDUMP_LINUX_PROGRAM,
// CELDUMP_MAKE_SAMPLE_VOLUME, CELDUMP_MAKE_BENCH_VOLUME.
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {makeLinuxRunSync} from './linux_run.mjs';
import {kSlowRuns, kVolumeNames, linuxRunOf, volumePath} from './volumes.mjs';

const operands = process.argv.slice(2);
if (operands[0] === '--slow') {
  console.log(kSlowRuns.join(';'));
  process.exit(0);
}

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: ctest runs this in the WebAssembly build (browser.volumes)`);
  return value;
}

const shared = setting('CELDUMP_WEB_SHARED');
const program = setting('CELDUMP_LINUX_PROGRAM');
const tools = {makeSampleVolume: setting('CELDUMP_MAKE_SAMPLE_VOLUME'),
               makeBenchVolume: setting('CELDUMP_MAKE_BENCH_VOLUME')};
const volumes = path.join(shared, 'volumes');

// What made the folder: the programs and the scripts that describe the
// volumes and keep the runs.
function makers() {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const files = [program, tools.makeSampleVolume, tools.makeBenchVolume,
                 path.join(here, 'volumes.mjs'), path.join(here, 'linux_run.mjs')];
  return JSON.stringify(files.map((file) => {
    const stat = fs.statSync(file);
    return {file, size: stat.size, mtimeMs: stat.mtimeMs};
  }));
}

function say(text) {
  console.log(`# volumes (${Math.round(performance.now() / 1000)} s): ${text}`);
}

function madeBy(stamp) {
  return fs.existsSync(stamp) && fs.readFileSync(stamp, 'utf8') === makers();
}

function makeRun(name) {
  const folder = path.join(shared, 'linux', name);
  const stamp = path.join(folder, 'made-by.json');
  if (madeBy(stamp)) return;
  const started = Date.now();
  makeLinuxRunSync(program, volumePath(name, volumes, null), folder, linuxRunOf(name).keep);
  fs.writeFileSync(stamp, makers());
  say(`the Linux program on ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
}

if (operands.length > 0) {
  for (const name of operands) {
    if (!kSlowRuns.includes(name)) throw new Error(`${name} is not a slow run of volumes.mjs: ${kSlowRuns.join(', ')}`);
    makeRun(name);
  }
} else if (madeBy(path.join(shared, 'ready.json'))) {
  say(`${shared} holds every volume, made by these programs`);
} else {
  fs.rmSync(shared, {recursive: true, force: true});
  for (const name of kVolumeNames) volumePath(name, volumes, tools);
  say(`${kVolumeNames.length} volumes made`);
  // Each volume's own run (not a copy's), but the slow ones.
  const quick = kVolumeNames.filter((name) => linuxRunOf(name)?.name === name && !kSlowRuns.includes(name));
  for (const name of quick) makeRun(name);
  fs.writeFileSync(path.join(shared, 'ready.json'), makers());
}
