// The page's benchmark (bench/page-run.sh): the page in each browser engine
// against the Linux program and the node program on the same volumes. For
// each volume and program: the wall time from start to end; for the page, the
// time from choosing the file to the end of the run, where it kept the
// bitmaps (on disk or in memory), the memory of all the browser's processes
// together (proportional set sizes, sampled every 200 ms) with the page open
// before the run and at its peak through the run, the page's longest pause
// (a 10 ms timer's largest delay) and how much of the output it kept (a run
// that passes what the page keeps stops there: its time is then compared per
// bitmap written), the start of the run (from choosing the file to the
// worker's module ready: the page's performance marks), main's own time in
// the worker (the done message's), and the zip of the bitmaps kept: its time
// and the browser's peak while it is made. Each figure is the best of
// BENCH_RUNS runs (1 unless set): the times and the start each the least of
// their runs, main's time the fastest run's, the peaks and the pause the
// largest. Prints a Markdown table.
//
// With BENCH_PROFILE set, the page is served from a copy of its folder whose
// worker times each of the folder's requests (the volume's reads, and of
// them the File's reads with FileReaderSync; the text; each bitmap's create,
// writes, reads and close; the messages posted), and a second table says
// where main's time in the worker goes. The timing itself costs two clock
// reads a request, and the clock of a worker is coarse in some engines (1 ms
// in Firefox and WebKit): the sums are of many coarse intervals.
//
// Settings in the environment (bench/page-run.sh sets them):
//   CELDUMP_PAGE_DIR, CELDUMP_NODE_MODULES, CELDUMP_CHROMIUM, CELDUMP_FIREFOX,
//   CELDUMP_WEBKIT_DRIVER, CELDUMP_MINIBROWSER, CELDUMP_XVFB,
//   CELDUMP_LINUX_PROGRAM, CELDUMP_NODE_PROGRAM, CELDUMP_MAKE_BENCH_VOLUME,
//   BENCH_WORK (the folder for volumes and bitmaps), BENCH_ONLY (scenario
//   names, comma-separated), BENCH_ENGINES, BENCH_RUNS, BENCH_PROFILE.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';

import {kEngines, launch} from '../testing/web/engines.mjs';
import {sampleTree, treeMiB} from '../testing/web/process_memory.mjs';
import {serveFolder} from '../testing/web/static_server.mjs';
import {kVolumeName} from '../testing/web/volume_name.mjs';

const env = (name) => {
  if (!process.env[name]) throw new Error(`${name} is not set: bench/page-run.sh sets it`);
  return process.env[name];
};

const kScenarios = [
  {name: 'one-cel', volume: ['pictures', '1', '16x16'], what: 'one picture of one 16 x 16 cel'},
  {name: 'bench-514M', volume: ['pictures', '2000', '320x200,320x200,320x200,320x200'],
   what: '2,000 pictures of four 320 x 200 cels (514 MB)'},
  {name: 'pictures-1200', volume: ['pictures', '1200', '512x512'], what: '1,200 pictures of 512 x 512 (316 MB)'},
  {name: 'palettes-100k', volume: ['palettes', '100000', '1x1'],
   what: '100,000 pictures of one pixel, each with its own palette'},
  {name: 'pictures-100M', volume: ['pictures', '400', '512x512'], what: '100 MB of pictures (400 cels of 512 x 512)'},
  {name: 'pictures-200M', volume: ['pictures', '800', '512x512'], what: '200 MB of pictures (800 cels of 512 x 512)'},
  {name: 'pictures-500M', volume: ['pictures', '2000', '512x512'], what: '500 MB of pictures'},
  {name: 'pictures-1500M', volume: ['pictures', '6000', '512x512'], what: '1.5 GB of pictures'},
  {name: 'asks-65535', volume: ['asking', '1', '65535', '64x64'], what: '4 KiB asking 65,535 cels of 64 x 64'},
  {name: 'zeros-64M', volume: ['zeros', String(64 << 20)], what: '64 MiB of zeros (5.2 million entries)'},
  // The other hostile volumes of the page's test (tests/web/hostile_test.mjs),
  // whose time, peak and longest pause the test leaves to this benchmark.
  {name: 'asks-10000', volume: ['asking', '1', '10000', '16x16'], what: '351 bytes asking 10,000 cels of 16 x 16'},
  {name: 'cel-65535x4800', volume: ['blank', '65535x4800'], what: 'one cel of 65,535 x 4,800 (a sparse file)'},
  {name: 'palettes-260000', volume: ['palettes', '260000', '1x1'], what: '260,000 pictures of one pixel, each with a palette'},
];

const work = env('BENCH_WORK');
const only = process.env.BENCH_ONLY ? process.env.BENCH_ONLY.split(',') : kScenarios.map((s) => s.name);
const engines = process.env.BENCH_ENGINES ? process.env.BENCH_ENGINES.split(',') : kEngines;
const runs = Number(process.env.BENCH_RUNS || '1');
const profile = Boolean(process.env.BENCH_PROFILE);
if (!Number.isInteger(runs) || runs < 1) throw new Error(`BENCH_RUNS is ${process.env.BENCH_RUNS}: a count of runs`);
const browsers = {
  puppeteer: createRequire(path.join(env('CELDUMP_NODE_MODULES'), 'index.js'))('puppeteer-core'),
  chromium: env('CELDUMP_CHROMIUM'),
  firefox: env('CELDUMP_FIREFOX'),
  webkitDriver: env('CELDUMP_WEBKIT_DRIVER'),
  miniBrowser: env('CELDUMP_MINIBROWSER'),
  xvfb: env('CELDUMP_XVFB'),
};

function say(text) {
  process.stderr.write(`page bench: ${text}\n`);
}

// Runs `command` in a folder holding only the volume: wall time, the
// bitmaps' count and bytes; the bitmaps are removed after.
function consoleRun(command, args, volume) {
  const folder = path.join(work, 'run');
  fs.rmSync(folder, {recursive: true, force: true});
  fs.mkdirSync(folder, {recursive: true});
  fs.linkSync(volume, path.join(folder, kVolumeName));
  const started = process.hrtime.bigint();
  const run = spawnSync(command, args, {cwd: folder, stdio: ['ignore', 'ignore', 'inherit'], timeout: 1800000});
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  let bitmaps = 0;
  let bytes = 0;
  for (const name of fs.readdirSync(folder)) {
    if (name === kVolumeName) continue;
    ++bitmaps;
    bytes += fs.statSync(path.join(folder, name)).size;
  }
  fs.rmSync(folder, {recursive: true, force: true});
  return {ms, status: run.status, bitmaps, bytes};
}

// In the page: its longest pause from now on.
function watchPauses() {
  window.benchPause = 0;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    window.benchPause = Math.max(window.benchPause, now - last - 10);
    last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
}

// In the page: the profile of the worker's run (a profiling copy of the
// page's folder only), taken from its done message.
function watchProfile() {
  const Original = window.Worker;
  window.Worker = class extends Original {
    constructor(url) {
      super(url);
      this.addEventListener('message', (event) => {
        if (event.data.type === 'done' && event.data.profile) window.benchProfile = event.data.profile;
      });
    }
  };
}

// What the profiling copy of the worker adds at the end of its function:
// each of the folder's requests, the File's reads and the messages posted,
// timed, their sums given with the done message.
const kProfiler = `
{
  const spent = {};
  const timed = (name, call) => function(...args) {
    const started = performance.now();
    try {
      return call.apply(this, args);
    } finally {
      const entry = spent[name] || (spent[name] = {ms: 0, calls: 0});
      entry.ms += performance.now() - started;
      entry.calls += 1;
    }
  };
  const made = makeFolder;
  makeFolder = (...args) => {
    const folder = made(...args);
    folder.volume.read = timed('volume read', folder.volume.read);
    folder.output = timed('text', folder.output);
    for (const name of ['create', 'write', 'read', 'close']) folder[name] = timed('bitmap ' + name, folder[name]);
    return folder;
  };
  if (typeof FileReaderSync === 'function') {
    FileReaderSync.prototype.readAsArrayBuffer = timed('of which the File read', FileReaderSync.prototype.readAsArrayBuffer);
  }
  const post = self.postMessage;
  self.postMessage = timed('message posted', function(message, transfer) {
    if (message.type === 'done') message.profile = spent;
    return post.call(self, message, transfer);
  });
}
`;

// A copy of the page's folder whose worker is profiled.
function profiledPage(pageDir) {
  const copy = path.join(work, 'page-profiled');
  fs.rmSync(copy, {recursive: true, force: true});
  fs.cpSync(pageDir, copy, {recursive: true});
  const script = path.join(copy, 'celdump-worker.js');
  const code = fs.readFileSync(script, 'utf8');
  const close = code.lastIndexOf('}');
  fs.writeFileSync(script, code.slice(0, close) + kProfiler + code.slice(close));
  return copy;
}

function pageState() {
  // The page's marks of the run: the file chosen, the module ready, main
  // returned (its own time in the worker as the detail).
  const mark = (name) => {
    const marks = performance.getEntriesByName(name, 'mark');
    return marks.length > 0 ? marks[marks.length - 1] : null;
  };
  const asked = mark('celdump run asked');
  const started = mark('celdump run started');
  const returned = mark('celdump run returned');
  return {state: document.body.dataset.state, count: document.getElementById('cel-count').textContent,
          store: current ? current.keptOn : '', profile: window.benchProfile || null,
          status: document.getElementById('status').textContent || document.getElementById('stopped').textContent,
          pauseMs: Math.round(window.benchPause),
          startMs: asked && started ? started.startTime - asked.startTime : null,
          mainMs: returned && returned.detail ? returned.detail.runMs : null};
}

// The zip of the bitmaps the page kept, made as its button makes it (not
// saved): its size.
async function zipKept() {
  return (await zipBitmaps(current)).size;
}

async function pageRun(engine, url, volume) {
  const tab = await launch(engine, browsers, work);
  try {
    await tab.goto(url);
    await tab.evaluate(watchPauses);
    if (profile) await tab.evaluate(watchProfile);
    // The browser with the page open, settled.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const beforeMiB = treeMiB(tab.rootPid);
    const memory = sampleTree(tab.rootPid, {killAtMiB: 3500});
    const started = Date.now();
    await tab.upload('#volume-input', volume);
    let state;
    for (;;) {
      state = await tab.evaluate(pageState);
      if (['done', 'failed', 'overBudget', 'stopped', 'notRun'].includes(state.state)) break;
      if (Date.now() - started > 1800000) throw new Error('the page did not end in 30 minutes');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const ms = Date.now() - started;
    const peakMiB = memory.stop();
    if (state.startMs === null) throw new Error(`the page in ${engine} marked no start of its run (${state.state})`);
    const bitmaps = Number((/[\d,]+/.exec(state.count) || ['0'])[0].replace(/,/g, ''));
    let zip = {ms: null, peakMiB: null, bytes: 0};
    if (bitmaps > 0) {
      const zipMemory = sampleTree(tab.rootPid, {killAtMiB: 3500});
      const zipStarted = Date.now();
      const bytes = await tab.evaluate(zipKept);
      zip = {ms: Date.now() - zipStarted, peakMiB: zipMemory.stop(), bytes};
    }
    return {ms, beforeMiB, peakMiB, ...state, bitmaps, zip};
  } finally {
    await tab.close();
    // The browser's profile, with the bitmaps it kept on disk (a browser's
    // last helper processes may still be writing their cache: what is left
    // goes after the next run).
    for (const name of fs.readdirSync(work)) {
      if (!name.startsWith('profile-')) continue;
      try {
        fs.rmSync(path.join(work, name), {recursive: true, force: true, maxRetries: 10, retryDelay: 200});
      } catch {
        // Left for the next run's clearing.
      }
    }
  }
}

// The best of `runs` runs: the least time and start, the largest peak and
// pause; the rest as the fastest run's.
async function bestOf(run) {
  const all = [];
  for (let index = 0; index < runs; ++index) all.push(await run());
  const fastest = all.reduce((best, one) => (one.ms < best.ms ? one : best));
  const least = (key) => Math.min(...all.map((one) => one[key]));
  const most = (key) => Math.max(...all.map((one) => one[key]));
  const zipMs = all.filter((one) => one.zip).map((one) => one.zip.ms);
  return {...fastest, startMs: least('startMs'), peakMiB: most('peakMiB'), pauseMs: most('pauseMs'),
          beforeMiB: most('beforeMiB'),
          zip: fastest.zip && {...fastest.zip, ms: Math.min(...zipMs), peakMiB: Math.max(...all.map((one) => one.zip.peakMiB))}};
}

const served = await serveFolder(profile ? profiledPage(env('CELDUMP_PAGE_DIR')) : env('CELDUMP_PAGE_DIR'));
const rows = [];
try {
  for (const scenario of kScenarios.filter((s) => only.includes(s.name))) {
    const volume = path.join(work, `${scenario.name}.vol`);
    say(`${scenario.name}: the volume`);
    const made = spawnSync(env('CELDUMP_MAKE_BENCH_VOLUME'), [...scenario.volume, volume], {stdio: 'inherit'});
    if (made.status !== 0) throw new Error(`the volume ${scenario.name} could not be made`);
    say(`${scenario.name}: the Linux program`);
    const linux = await bestOf(() => consoleRun(env('CELDUMP_LINUX_PROGRAM'), [], volume));
    say(`${scenario.name}: the node program`);
    const node = await bestOf(() => consoleRun(process.execPath, [env('CELDUMP_NODE_PROGRAM')], volume));
    const row = {scenario, size: fs.statSync(volume).size, linux, node, pages: {}};
    for (const engine of engines) {
      say(`${scenario.name}: the page in ${engine}`);
      row.pages[engine] = await bestOf(() => pageRun(engine, served.url, volume));
    }
    rows.push(row);
    fs.rmSync(volume, {force: true});
  }
} finally {
  served.server.close();
}

const s = (ms) => (ms / 1000).toFixed(2);
const mib = (value) => (value === null ? '-' : `${Math.round(value)} MiB`);
const lines = [
  '| volume | Linux | node (x Linux) | engine | kept | page (x Linux) | start | main in the worker | ended | bitmaps kept ' +
  '| browser before | browser peak | zip | zip peak | longest pause |',
  '| --- | --: | --: | --- | --- | --: | --: | --: | --- | --: | --: | --: | --: | --: | --: |',
];
for (const row of rows) {
  for (const engine of Object.keys(row.pages)) {
    const page = row.pages[engine];
    // A run stopped at the budget is compared per bitmap written.
    const share = row.linux.bitmaps > 0 && page.bitmaps < row.linux.bitmaps ? page.bitmaps / row.linux.bitmaps : 1;
    const ratio = page.ms / (row.linux.ms * share);
    lines.push(`| ${row.scenario.what} | ${s(row.linux.ms)} s | ${s(row.node.ms)} s (${(row.node.ms / row.linux.ms).toFixed(2)}) ` +
               `| ${engine} | ${page.store} | ${s(page.ms)} s (${ratio.toFixed(2)}${share < 1 ? ' per bitmap' : ''}) ` +
               `| ${Math.round(page.startMs)} ms | ${page.mainMs === null ? '-' : `${s(page.mainMs)} s`} | ${page.state} ` +
               `| ${page.bitmaps} of ${row.linux.bitmaps} | ${mib(page.beforeMiB)} | ${mib(page.peakMiB)} ` +
               `| ${page.zip.ms === null ? '-' : `${s(page.zip.ms)} s`} | ${mib(page.zip.peakMiB)} | ${page.pauseMs} ms |`);
  }
}
console.log(lines.join('\n'));

// Where main's time in the worker goes, request by request.
if (profile) {
  const profileLines = ['', '| volume | engine | main in the worker | request | calls | time | share of main |',
                        '| --- | --- | --: | --- | --: | --: | --: |'];
  for (const row of rows) {
    for (const engine of Object.keys(row.pages)) {
      const page = row.pages[engine];
      if (!page.profile || page.mainMs === null) continue;
      let requests = 0;
      for (const [name, {ms, calls}] of Object.entries(page.profile)) {
        if (!name.startsWith('of which')) requests += ms;
        profileLines.push(`| ${row.scenario.what} | ${engine} | ${s(page.mainMs)} s | ${name} | ${calls} | ${s(ms)} s ` +
                          `| ${Math.round((100 * ms) / page.mainMs)}% |`);
      }
      profileLines.push(`| ${row.scenario.what} | ${engine} | ${s(page.mainMs)} s | the program itself (the rest) | | ` +
                        `${s(page.mainMs - requests)} s | ${Math.round((100 * (page.mainMs - requests)) / page.mainMs)}% |`);
    }
  }
  console.log(profileLines.join('\n'));
}
