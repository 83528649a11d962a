// One subject of the page's tests in a browser engine: its tests, a tab
// each, the volumes they give the page, and what the page shows held against
// what the Linux program makes of the same volumes. Every subject file of
// tests/web (registered in tests/web/CMakeLists.txt, one CTest test per
// engine) is
//
//   pageTests('served', ({engine, session, test}) => {
//     test('what it shows', async () => {
//       const tab = await openTab(session, session.served.url);
//       try {
//         const run = await runVolume(tab, 'sample');
//         await assertShowsLinuxRun(tab, linuxRun(session, 'sample'));
//       } finally {
//         await tab.close();
//       }
//     });
//   });
//
// A session is the subject in one engine: a folder of its own (volumes,
// profiles, the Linux program's runs), a static server of the page's folder
// on a port of its own, and its own browser for each tab, so that subjects
// and engines run side by side.
//
// No test here waits for time. Every call to the browser is bounded (a
// browser that never answers fails the call, naming the subject, the test
// and the call, and is killed with its processes), and says every half
// minute that it still waits; every wait for a state of the page asks the
// page again until the state holds, says what it sees every half minute, and
// fails when nothing it sees changes for minutes (a page that is stuck):
// testing/web/bounded.mjs. Each test says when it begins and ends, each run
// how it ended: a person sees where a test is, and a hang is told from slow
// work.
//
// The settings come from the environment, which ctest sets
// (tests/web/CMakeLists.txt): the page, its npm packages, the browsers, the
// Linux program and the volume makers; CELDUMP_WEB_ENGINES (comma-separated)
// the engines, all three by default; CELDUMP_WEB_WORK where the sessions'
// folders go (the system's temporary folder by default); CELDUMP_WEB_SHARED
// the volumes and runs made once for all (none by default); CELDUMP_PAGE_ZIP_DIR
// the folder the page from disk is opened from (the build's page by default).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test as nodeTest} from 'node:test';
import {fileURLToPath} from 'node:url';

import {bounded, isNoAnswer, kCallMs, say, waitFor as waitUntil} from './bounded.mjs';
import {kEngines, launch} from './engines.mjs';
import {blobDigest, blobPiece, figuresDrawn, firstFiguresPage, linksToNothing, listingShown, markRun, nextFiguresPage,
        pageEnd, readFigures, runNow, startZip, watchedFigures, watchPage, zipNow} from './in_page.mjs';
import {bitmapSize, colourAt, isComplete, makeLinuxRunSync, maskLocation, pixelProbes, readLinuxRun, sha256,
        zipMembers} from './linux_run.mjs';
import {descendants, sampleTree, stillRunning} from './process_memory.mjs';
import {serveFolder} from './static_server.mjs';
import {linuxRunOf, volumePath} from './volumes.mjs';

export {say};

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: ctest runs the page's tests in the WebAssembly build`);
  return value;
}

const pageDir = setting('CELDUMP_PAGE_DIR');
export const settings = {
  pageDir,
  // The folder the test of the page opened from disk opens: the build's
  // page, or the page's zip unpacked (tests/packaging/check-wasm-packages.sh).
  diskPageDir: process.env.CELDUMP_PAGE_ZIP_DIR || pageDir,
  nodeModules: setting('CELDUMP_NODE_MODULES'),
  artefacts: setting('CELDUMP_WEB_ARTEFACTS'),
  linuxProgram: setting('CELDUMP_LINUX_PROGRAM'),
  python: setting('CELDUMP_PYTHON'),
  tools: {makeSampleVolume: setting('CELDUMP_MAKE_SAMPLE_VOLUME'), makeBenchVolume: setting('CELDUMP_MAKE_BENCH_VOLUME')},
  readmePath: fileURLToPath(new URL('../../README.md', import.meta.url)),
  // The page's files, as the build's one list of them names them.
  pageFiles: fs.readFileSync(new URL('../../web/page_files.txt', import.meta.url), 'utf8').split('\n')
      .filter((line) => line !== '' && !line.startsWith('#')).map((line) => line.split(/ +/)[0]),
  engines: process.env.CELDUMP_WEB_ENGINES ? process.env.CELDUMP_WEB_ENGINES.split(',') : kEngines,
  // CELDUMP_WEB_PARTS (comma-separated): the parts of a subject to run, for
  // a subject whose tests are cases of a table (all when unset); each is a
  // CTest test of its own (tests/web/CMakeLists.txt, PARTS).
  parts: process.env.CELDUMP_WEB_PARTS ? process.env.CELDUMP_WEB_PARTS.split(',') : null,
  work: process.env.CELDUMP_WEB_WORK || os.tmpdir(),
  // The volumes and the Linux program's runs made once for every test
  // (testing/web/make_volumes.mjs), when CTest has made them.
  shared: process.env.CELDUMP_WEB_SHARED || null,
};
const browsers = {
  puppeteer: createRequire(path.join(settings.nodeModules, 'index.js'))('puppeteer-core'),
  chromium: setting('CELDUMP_CHROMIUM'),
  firefox: setting('CELDUMP_FIREFOX'),
  webkitDriver: setting('CELDUMP_WEBKIT_DRIVER'),
  miniBrowser: setting('CELDUMP_MINIBROWSER'),
  xvfb: setting('CELDUMP_XVFB'),
};

// How a run ends: the page's phases (web/page_state.js).
export const kEndStates = ['done', 'failed', 'overBudget', 'stopped', 'notRun'];
// What a run the page ended says, at its end, when the program still held
// the listing lines of the last pictures it wrote bitmaps of.
export const kUnlistedText = '( The listing lacks the (line of the last picture|lines of the last [\\d,]+ pictures) ' +
                             'with bitmaps here: the program had not yet printed (it|them) when the run ended\\.)?$';

function scriptName(fn) {
  return fn.name ? `${fn.name} in the page` : `a script in the page (${fn.toString().replace(/\s+/g, ' ').slice(0, 60)})`;
}

// The engine's tab with every call bounded (within its `callMs`, kCallMs
// unless a test sets it) and named; a tab whose browser did not answer, or
// does not close, is killed.
function boundedTab(session, tab) {
  let hung = false;
  const call = (what, promise) => bounded(session, what, promise, {ms: wrapped.callMs}).catch((error) => {
    if (isNoAnswer(error)) hung = true;
    throw error;
  });
  const wrapped = {
    callMs: kCallMs,
    session,
    engine: session.engine,
    rootPid: tab.rootPid,
    goto: (url) => call(`opening ${url}`, tab.goto(url)),
    evaluate: (fn, ...args) => call(scriptName(fn), tab.evaluate(fn, ...args)),
    read: (fn, ...args) => call(scriptName(fn), tab.read(fn, ...args)),
    addScript: (source) => call('a script put into the page', tab.addScript(source)),
    press: (keys) => call(`the key ${keys}`, tab.press(keys)),
    upload: (selector, file) => call(`choosing ${path.basename(file)} in ${selector}`, tab.upload(selector, file)),
    screenshot: (file) => call(`a screenshot (${path.basename(file)})`, tab.screenshot(file)),
    resize: (width, height) => call(`the page made ${width} x ${height}`, tab.resize(width, height)),
    // A command of the browser's own protocol (Chromium's CDP); undefined
    // in the engines that have none here.
    protocol: tab.protocol && ((method, params) => call(`the browser's ${method}`, tab.protocol(method, params))),
    otherTabs: (fn, ...args) => call(`${scriptName(fn)}, in the browser's other tabs`, tab.otherTabs(fn, ...args)),
    // Closes the browser (kills it, when it did not answer or does not
    // close), and ends what is left of its processes: once it returns, none
    // of them writes in the session's folder.
    async close() {
      const processes = descendants(tab.rootPid);
      if (!hung) {
        try {
          await bounded(session, 'closing the browser', tab.close(), {ms: 60000});
        } catch (error) {
          say(session, `${error.message}: killed`);
          hung = true;
        }
      }
      if (hung) tab.kill();
      for (const pid of stillRunning(processes)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Ended meanwhile.
        }
      }
      await waitUntil(session, 'the browser\'s processes to end', async () => stillRunning(processes),
                      (left) => left.length === 0);
    },
  };
  return wrapped;
}

// ---- the subject in each engine ----------------------------------------------

// Registers the subject's tests in each engine of the settings: `body({engine,
// session, test, part})` declares them with `test(name, fn)`, as node:test's
// test, whose progress is said as it goes; `part(name)` says whether the
// part `name` of the subject runs (settings.parts).
export function pageTests(subject, body) {
  for (const engine of settings.engines) {
    const session = {engine, subject, test: '', work: null, served: null, linuxRuns: new Map(), figures: null};
    describe(engine, () => {
      before(async () => {
        fs.mkdirSync(settings.work, {recursive: true});
        session.work = fs.mkdtempSync(path.join(settings.work, `celdump-web-${engine}-${subject}-`));
        fs.mkdirSync(settings.artefacts, {recursive: true});
        const part = settings.parts ? `-${settings.parts.join('-')}` : '';
        session.figures = path.join(settings.artefacts, `figures-${engine}-${subject}${part}.txt`);
        fs.rmSync(session.figures, {force: true});
        session.served = await serveFolder(settings.pageDir);
      });
      after(() => {
        if (session.served) session.served.server.close();
        // Every tab has closed with its browser's processes (boundedTab).
        if (session.work) fs.rmSync(session.work, {recursive: true, force: true});
      });
      const test = (name, fn) => nodeTest(name, async () => {
        session.test = name;
        const started = Date.now();
        say(session, `"${name}" begins`);
        try {
          await fn();
          say(session, `"${name}" passed (${((Date.now() - started) / 1000).toFixed(1)} s)`);
        } finally {
          session.test = '';
        }
      });
      const part = (name) => !settings.parts || settings.parts.includes(name);
      body({engine, session, test, part});
    });
  }
}

// The folder of the volumes and the Linux program's runs made once for all
// the tests (testing/web/make_volumes.mjs, the CTest test browser.volumes),
// or null where there is none: a subject run by hand makes its own.
function sharedFolder() {
  return settings.shared && fs.existsSync(path.join(settings.shared, 'ready.json')) ? settings.shared : null;
}

// The path of a volume of testing/web/volumes.mjs: the one made for all the
// tests, or one made in the session's folder on first use.
export function volume(session, name) {
  const shared = sharedFolder();
  if (shared) return volumePath(name, path.join(shared, 'volumes'), null);
  return volumePath(name, path.join(session.work, 'volumes'), settings.tools);
}

// What the Linux program made of the volume `name` (testing/web/linux_run.mjs:
// its output, status, bitmaps and their digests, the bytes of as many as
// volumes.mjs says the tests read back): the run made for all the tests, or,
// where CTest made none, one made in the session's folder on first use.
export function linuxRun(session, name) {
  const wanted = linuxRunOf(name);
  assert.ok(wanted, `volumes.mjs says no test holds the page to the Linux program's run on ${name}`);
  if (!session.linuxRuns.has(wanted.name)) {
    const shared = sharedFolder();
    let run = shared && readLinuxRun(path.join(shared, 'linux', wanted.name));
    if (!run) {
      const folder = path.join(session.work, 'linux', wanted.name);
      const started = Date.now();
      makeLinuxRunSync(settings.linuxProgram, volume(session, wanted.name), folder, wanted.keep);
      say(session, `the Linux program on ${wanted.name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
      run = readLinuxRun(folder);
    }
    session.linuxRuns.set(wanted.name, run);
  }
  return session.linuxRuns.get(wanted.name);
}

// A figure (time, memory, what was kept) of the session's runs: printed, and
// kept in the artefacts' figures-ENGINE-SUBJECT.txt (-PART for a part). A
// figure is never a test's verdict: bench/page_bench.mjs measures them.
export function recordFigure(session, line) {
  say(session, `figure: ${line}`);
  fs.appendFileSync(session.figures, `${session.engine}: ${line}\n`);
}

export function figuresText(run) {
  return `${run.tookMs} ms from choosing to the end, browser's processes at most ${run.peakMiB} MiB ` +
         `(${run.ownPeakMiB} MiB their own), ` +
         `the page's longest pause ${run.longestPauseMs} ms` +
         (run.longTasks.length ? ` (tasks over 50 ms: ${run.longTasks.length}, longest ${Math.max(...run.longTasks)} ms)` : '');
}

// ---- driving the page --------------------------------------------------------

// A browser of the session's engine with its one tab at `url`, watched
// (testing/web/in_page.mjs, watchPage); each call to it within `callMs`
// (testing/web/bounded.mjs). `launched` (the engine's options: engines.mjs)
// and `beforeLoad(tab)`, called before the page is opened, set the browser
// up.
export async function openTab(session, url, {callMs = kCallMs, launched = {}, beforeLoad = async () => {}} = {}) {
  say(session, `a browser opens ${url}`);
  const tab = boundedTab(session, await bounded(session, 'the browser to start',
                                                launch(session.engine, browsers, session.work, launched)), callMs);
  try {
    await beforeLoad(tab);
    await tab.goto(url);
    await tab.evaluate(watchPage);
  } catch (error) {
    await tab.close();
    throw error;
  }
  return tab;
}

// Asks the page `fn(...args)` until `done(seen)` holds: the last answer
// (testing/web/bounded.mjs, waitFor).
export function waitFor(tab, what, fn, args, done) {
  return waitUntil(tab.session, what, () => tab.read(fn, ...args), done);
}

// Waits for the end of the run started since the page's run was marked
// (markRun), and for the figures of its first page: what the page says.
export async function waitForEnd(tab, what = 'the run') {
  await waitFor(tab, `the end of ${what}`, runNow, [], (now) => now.settled);
  return tab.read(pageEnd);
}

// Runs `start()`, which starts a run of the page (on `what`), and waits for
// its end: what the page says, how long it took, the browser's peak memory
// and the page's figures (watchedFigures).
export async function runWith(tab, what, start) {
  await tab.evaluate(markRun);
  const memory = sampleTree(tab.rootPid);
  const started = Date.now();
  let end;
  try {
    await start();
    end = await waitForEnd(tab, `the run on ${what}`);
  } catch (error) {
    // The sampler kills a browser that takes too much of the machine: that
    // is why its calls failed.
    if (memory.killed) {
      throw new Error(`${what}: the browser's processes took ${Math.round(memory.peakMiB)} MiB and were killed ` +
                      `(${error.message})`);
    }
    throw error;
  } finally {
    memory.stop();
  }
  const watched = await tab.read(watchedFigures);
  say(tab.session, `${what}: ${end.state}`);
  return {...end, tookMs: Date.now() - started, peakMiB: Math.round(memory.peakMiB),
          ownPeakMiB: Math.round(memory.ownPeakMiB), ...watched};
}

// Gives the page the volume `name` through its file input and waits for the
// run's end (runWith).
export function runVolume(tab, name) {
  return runWith(tab, name, () => tab.upload('#volume-input', volume(tab.session, name)));
}

// Gives the page the volume `name` and waits until it runs with a few cels
// shown.
export async function startRun(tab, name) {
  await tab.evaluate(markRun);
  await tab.upload('#volume-input', volume(tab.session, name));
  const seen = await waitFor(tab, `the run on ${name} to show cels`, runNow, [],
                             (now) => kEndStates.includes(now.state) || (now.state === 'running' && now.figures >= 3));
  assert.equal(seen.state, 'running', `the run ended before it was looked at: ${JSON.stringify(seen)}`);
}

// The bytes of a Blob URL of the page, read in pieces.
export async function blobBytes(tab, href) {
  const pieces = [];
  for (let at = 0, size = Infinity; at < size;) {
    const piece = await tab.read(blobPiece, href, at, 8 << 20);
    size = piece.size;
    const bytes = Buffer.from(piece.base64, 'base64');
    if (bytes.length === 0) break;
    pieces.push(bytes);
    at += bytes.length;
  }
  return Buffer.concat(pieces);
}

// The bytes of the Blob at `href`, which should be the beginning of
// `expected` (or all of it): those of `expected` when the page's digest of
// the Blob says they are the same (a run's listing is up to hundreds of
// megabytes, which WebKit's driver hands over slowly), or else the Blob's
// own, read back.
async function savedBytes(tab, href, expected) {
  const {size, sha256: digest} = await tab.read(blobDigest, href);
  if (size <= expected.length && sha256(expected.subarray(0, size)) === digest) return expected.subarray(0, size);
  return blobBytes(tab, href);
}

// What the page shows, every page of figures in turn (at most `pagesAtMost`):
// the listing, the report, and every figure (readFigures), with the colours
// at the `probes` of those of `names` the page should show on that page
// (each page is given only its own: Firefox's WebDriver BiDi takes seconds to
// hand over the probes of 10,000 bitmaps).
async function readPage(tab, probes, names, pagesAtMost) {
  const total = await tab.evaluate(firstFiguresPage);
  const figures = [];
  for (let page = 0; page < pagesAtMost; ++page) {
    // The page's figures are drawn a few at a time.
    const expected = Math.min(100, total - page * 100);
    await waitFor(tab, `the figures of page ${page + 1}`, figuresDrawn, [], (drawn) => drawn >= expected);
    const own = Object.fromEntries(names.slice(page * 100, page * 100 + 100).filter((name) => probes[name])
        .map((name) => [name, probes[name]]));
    figures.push(...await tab.evaluate(readFigures, own, page));
    if (!await tab.evaluate(nextFiguresPage)) break;
  }
  return {...await tab.read(listingShown), figures};
}

// ---- bounds that tell a fault -------------------------------------------------

// The page's budget, what it keeps of a run at most (web/page_state.js).
export const kBudgetMiB = 256;
// A page that freezes: one that does not answer for this long while a run
// goes on.
const kFreezeMs = 15000;

// The most the browser's processes may take of their own memory together
// (process_memory.mjs: without the pages of the engine's files, whose share
// moves with how many other browsers run on the machine) on any volume: what
// they took on the sample volume in the tab (a reference run in this test,
// on this machine, before the volume's: the engine's own memory, whatever
// its version and the machine) and five times the budget: what the page keeps,
// at most the budget, once in its Blobs, once more in the buffers handed
// over and not yet collected, once in the engine's copies of them (Chromium's
// Blob registry), once in WebKit's record of each bitmap (about 2 KiB, as
// much again for 125,000 bitmaps of one pixel at the budget), and once for
// a collector that runs late on a busy machine. Measured: 1.0 to 2.9 times
// the budget above the reference on the hostile volumes. A page that does
// not hold its budget passes the bound within seconds (the hostile volumes
// ask for 4 GB and more); the sampler kills a browser past 3 GiB.
export async function memoryBoundMiB(tab) {
  const session = tab.session;
  if (session.referenceMiB === undefined) {
    const run = await runVolume(tab, 'sample');
    assert.equal(run.state, 'done', run.status);
    session.referenceMiB = run.ownPeakMiB;
  }
  return session.referenceMiB + 5 * kBudgetMiB;
}

export function assertMemoryBounded(session, run, boundMiB, what) {
  assert.ok(run.ownPeakMiB < boundMiB, `${what}: the browser took ${run.ownPeakMiB} MiB of its own, more than ` +
                                       `${boundMiB} MiB (${session.referenceMiB} MiB on the sample volume and five ` +
                                       'times the budget)');
}

export function assertAnswered(run, what) {
  assert.ok(run.longestPauseMs < kFreezeMs, `${what}: the page did not answer for ${run.longestPauseMs} ms`);
}

// ---- what the page said while it ran ------------------------------------------

// The status line's progress while the run went on (its texts as the page
// set them, with their times: watchPage): the share of the volume and the
// bitmaps so far of each.
export function progressSaid(run) {
  return run.statusSeen
      .map((seen) => ({at: seen.at, match: /^Running on .+ \([^)]*\): (\d+)% of it read, (\d+) bitmaps? so far…$/
                                              .exec(seen.text)}))
      .filter((seen) => seen.match)
      .map((seen) => ({at: seen.at, share: Number(seen.match[1]), bitmaps: Number(seen.match[2])}));
}

// The progress bar and the status line go forward, and the status line (a
// live region) is told at most every 2 s, by the times the page set it.
export function assertProgressGoesForward(run) {
  for (let at = 1; at < run.progressSeen.length; ++at) {
    assert.ok(run.progressSeen[at] >= run.progressSeen[at - 1], `the bar goes forward: ${run.progressSeen}`);
  }
  const counts = progressSaid(run);
  for (let at = 1; at < counts.length; ++at) {
    assert.ok(counts[at].share >= counts[at - 1].share && counts[at].bitmaps >= counts[at - 1].bitmaps,
              `progress goes forward: ${JSON.stringify(counts)}`);
    assert.ok(counts[at].at - counts[at - 1].at >= 1900, `announced at most every 2 s: ${JSON.stringify(counts)}`);
  }
}

// ---- the page held against the Linux program ---------------------------------

// The first part of the names the page saves a run's files under, for the
// file names of these tests' volumes: the name without its extension, a space
// made a hyphen.
function savedBase(fileName) {
  return path.parse(fileName).name.replace(/ /g, '-');
}

// The page shows what the Linux program printed and wrote for this volume:
// `probeNames` are the bitmaps whose pixels are read back (all when absent);
// `pagesAtMost` pages of figures are read (and then only as many bitmaps);
// a run stopped at the page's budget (`cut`) shows the beginning of it.
export async function assertShowsLinuxRun(tab, linux, {probeNames, pagesAtMost = Infinity, cut = false} = {}) {
  const probes = {};
  for (const [name, bytes] of linux.files) {
    if (isComplete(bytes) && (!probeNames || probeNames.includes(name))) probes[name] = pixelProbes(bytes);
  }
  const shown = await readPage(tab, probes, linux.names, pagesAtMost);
  const stdout = linux.stdout.toString('latin1');
  // The whole output, as the page saves it, and as much as it shows.
  assert.equal(shown.listingName, `${savedBase(shown.fileName)}-listing.txt`);
  const saved = (await savedBytes(tab, shown.listingHref, linux.stdout)).toString('latin1');
  if (cut) {
    // The program's output stream gives its lines out by 128 bytes: the
    // last of them may still have been inside the program.
    assert.ok(stdout.startsWith(saved), 'the listing saved is the beginning');
    assert.ok(saved.startsWith(shown.listing), 'the listing shown is the beginning');
    if (saved.split('\n').length <= 1000) assert.equal(shown.listing, saved, 'the listing saved is the one shown');
    assert.equal(shown.report, '');
  } else {
    assert.equal(maskLocation(saved), maskLocation(stdout));
  }
  const report = maskLocation(shown.report);
  assert.ok(maskLocation(stdout).endsWith(report));
  // The page shows the first 1,000 lines, and the report apart.
  const lines = stdout.split(/(?<=\n)/);
  if (lines.length <= 1000 && !cut) assert.equal(shown.listing + report, maskLocation(stdout));
  else if (!cut) assert.equal(shown.listing, lines.slice(0, 1000).join(''));
  assert.equal(shown.reportHidden, linux.status === 0 || cut);
  const names = pagesAtMost === Infinity ? linux.names : linux.names.slice(0, shown.figures.length);
  assert.deepEqual(shown.figures.map((figure) => figure.name), names);
  let picture = null;
  let page = -1;
  for (const figure of shown.figures) {
    if (figure.page !== page) picture = null;
    page = figure.page;
    const bytes = linux.files.get(figure.name);
    assert.equal(figure.download, figure.name);
    assert.equal(figure.text, `Download ${figure.name}`);
    assert.equal(figure.length, bytes.length, figure.name);
    assert.equal(figure.sha256, sha256(bytes), figure.name);
    // One palette swatch per picture (on each page of figures).
    assert.equal(figure.swatch, figure.name.slice(0, 8) !== picture, `${figure.name}: its swatch`);
    picture = figure.name.slice(0, 8);
    if (!isComplete(bytes)) {
      assert.equal(figure.width, undefined, `${figure.name} is incomplete and not shown as an image`);
      assert.match(figure.caption, /incomplete/);
      continue;
    }
    const {width, height} = bitmapSize(bytes);
    assert.equal(figure.width, width, figure.name);
    assert.equal(figure.height, height, figure.name);
    assert.match(figure.caption, new RegExp(`${figure.width} × ${figure.height}`));
    // The preview, drawn by the page: the bitmap's own pixels, at a step that
    // keeps it within its bound.
    const {preview} = figure;
    assert.equal(preview.state, 'drawn', figure.name);
    assert.equal(preview.label, figure.name);
    assert.deepEqual([preview.width, preview.height], [Math.ceil(width / preview.step), Math.ceil(height / preview.step)]);
    assert.ok(preview.width * preview.height <= 1 << 20, `${figure.name}: a preview of ${preview.width} x ${preview.height}`);
    assert.equal(/; preview at 1\/(\d+) of its size/.exec(figure.caption)?.[1] ?? '1', String(preview.step));
    if (probes[figure.name]) {
      assert.deepEqual(figure.colours, probes[figure.name].map((probe) => probe.rgb), figure.name);
      assert.deepEqual(preview.colours.map(({rgb}) => rgb), preview.colours.map(({x, y}) => colourAt(bytes, x, y)),
                       `${figure.name}: the preview's colours`);
    }
  }
  return shown;
}

// Clicks the zip's button and waits for the file the page saves: it holds
// the Linux program's bitmaps (the first `count` of them), by name and digest.
// `made()` is called once the page has saved it, before it is read back.
export async function assertZipIsLinuxFiles(tab, linux, count = linux.names.length, {made = () => {}} = {}) {
  const before = await tab.evaluate(startZip);
  const {saved, fileName} = await waitFor(tab, 'the zip', zipNow, [before], (now) => now.saved !== null);
  made();
  assert.equal(saved.name, `${savedBase(fileName)}-bitmaps.zip`);
  const file = path.join(tab.session.work, `zip-${Date.now()}.zip`);
  fs.writeFileSync(file, await blobBytes(tab, saved.href));
  assert.deepEqual(zipMembers(settings.python, file), linux.names.slice(0, count).map((name) => [name, linux.digests.get(name)]));
  fs.rmSync(file);
}

// Every link within the page leads to something there: no way back to a
// listing line that is not shown.
export async function assertNoLinkToNothing(tab, when) {
  assert.deepEqual(await tab.read(linksToNothing), [], `links to nothing ${when}`);
}

// Every request the page made is for a file of its own folder, or a Blob or
// data URL it made itself; no script error.
export function assertOwnFilesOnly(run, folderUrl) {
  for (const url of run.fetched) {
    const own = url.startsWith(folderUrl) && !url.slice(folderUrl.length).includes('/');
    assert.ok(own || url.startsWith('blob:') || url.startsWith('data:'), `the page fetched ${url}`);
  }
  assert.deepEqual(run.errors, []);
  assert.deepEqual(run.refused, [], 'what the page does, its policy allows');
}
