// The page (build/wasm/page/) in headless Chromium, driven by puppeteer-core.
//
// Served from a static server of this test's own on 127.0.0.1, and opened
// from disk, the page is given volumes of our volume builder through its file
// input (or a drop); what it shows is held against what the Linux program
// makes of the same volume: the listing and the report as it printed them
// (the report's location, an offset into another program, aside), every
// bitmap byte for byte, decoded by the browser to the sizes and palette
// colours the bitmap says, each one downloaded, and all of them as a zip.
// The page may fetch nothing but the files of its own folder.
//
// Run by ctest in the WebAssembly build (tests/web/CMakeLists.txt), which
// names the page, the npm packages, Chromium and the Linux programs in the
// environment. A screenshot of the page with the sample volume, and the
// figures of the large volume and the large cel (time, memory), are left in
// CELDUMP_WEB_ARTEFACTS.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {fileURLToPath, pathToFileURL} from 'node:url';

import {announcements, axeViolations, currentFocus, focusText, focusTop, recordAnnouncements, tabOrder, tabTo}
  from './page_checks.mjs';

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: ctest runs this test in the WebAssembly build`);
  return value;
}

const pageDir = setting('CELDUMP_PAGE_DIR');
const chromium = setting('CELDUMP_CHROMIUM');
const linuxProgram = setting('CELDUMP_LINUX_PROGRAM');
const makeSampleVolume = setting('CELDUMP_MAKE_SAMPLE_VOLUME');
const makeBenchVolume = setting('CELDUMP_MAKE_BENCH_VOLUME');
const python = setting('CELDUMP_PYTHON');
const artefacts = setting('CELDUMP_WEB_ARTEFACTS');
const nodeModules = setting('CELDUMP_NODE_MODULES');
const puppeteer = createRequire(path.join(nodeModules, 'index.js'))('puppeteer-core');
const readmePath = fileURLToPath(new URL('../../README.md', import.meta.url));

const kStates = ['done', 'stopped', 'failed', 'cancelled'];
const kRunTimeoutMs = 300000;

let work;
const volumes = {};

// ---- what the Linux program makes of a volume --------------------------------

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// Runs the Linux program in a folder of its own with the volume as
// ressci.000: its standard output, exit status and the files it wrote.
function linuxRun(name, volumePath) {
  const folder = path.join(work, 'linux', name);
  fs.mkdirSync(folder, {recursive: true});
  fs.copyFileSync(volumePath, path.join(folder, 'ressci.000'));
  const run = spawnSync(linuxProgram, [], {cwd: folder, maxBuffer: 1 << 30});
  assert.equal(run.error, undefined);
  const files = new Map();
  for (const file of fs.readdirSync(folder).sort()) {
    if (file !== 'ressci.000') files.set(file, fs.readFileSync(path.join(folder, file)));
  }
  return {stdout: run.stdout, status: run.status, files};
}

// A bitmap's size; a negative height in the file means its rows are stored
// from the top down.
function bitmapSize(bitmap) {
  const height = bitmap.readInt32LE(22);
  return {width: bitmap.readInt32LE(18), height: Math.abs(height), topDown: height < 0};
}

// Where in the bitmap to read pixels back, and the palette colour each must
// have: the corners and the middle.
function pixelProbes(bitmap) {
  const {width, height, topDown} = bitmapSize(bitmap);
  const rows = bitmap.readUInt32LE(10);
  const stride = (width + 3) & ~3;
  const points = [[0, 0], [width - 1, 0], [0, height - 1], [width - 1, height - 1],
                  [width >> 1, height >> 1]];
  return points.map(([x, y]) => {
    // The palette's entries are blue, green, red, 0.
    const index = bitmap[rows + (topDown ? y : height - 1 - y) * stride + x];
    const entry = 54 + 4 * index;
    return {x, y, rgb: [bitmap[entry + 2], bitmap[entry + 1], bitmap[entry]]};
  });
}

// The report's location is an offset into the program that printed it.
function maskLocation(text) {
  return text.replace(/( in module \S+ at )[0-9A-F]{8}\./, '$1XXXXXXXX.');
}

function makeVolume(name, command, ...operands) {
  const volumePath = path.join(work, 'volumes', name);
  const made = spawnSync(command, [...operands, volumePath], {stdio: 'inherit'});
  assert.equal(made.status, 0, `${command} ${operands.join(' ')}`);
  return volumePath;
}

// ---- the static server and the browser ---------------------------------------

const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.txt': 'text/plain'};

// Serves the page's folder and nothing else, on 127.0.0.1.
function startServer() {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '') ||
                 'index.html';
    const file = path.join(pageDir, name);
    const own = !name.includes('/') && !name.startsWith('.') && fs.existsSync(file) && fs.statSync(file).isFile();
    if (request.method !== 'GET' || !own) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': kTypes[path.extname(name)] || 'application/octet-stream'});
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(work, 'profile-'));
  // This machine has no network: Chromium is told not to look for one.
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-quic',
                `--user-data-dir=${profile}`];
  if (process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: chromium, headless: true, args});
  const session = await browser.target().createCDPSession();
  return {browser, session};
}

// A page of the browser that records every request it makes and every
// script error.
async function openPage(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({width: 1000, height: 800});
  const seen = {requests: [], errors: []};
  page.on('request', (request) => seen.requests.push(request.url()));
  page.on('pageerror', (error) => seen.errors.push(error.message));
  await page.goto(url, {waitUntil: 'load'});
  return {page, seen};
}

// Every request the page made is for a file of its own folder, or a Blob or
// data URL it made itself.
function assertOwnFilesOnly(seen, folderUrl) {
  for (const url of seen.requests) {
    const own = url.startsWith(folderUrl) && !url.slice(folderUrl.length).includes('/');
    assert.ok(own || url.startsWith('blob:') || url.startsWith('data:'), `the page fetched ${url}`);
  }
  assert.deepEqual(seen.errors, []);
}

// The state and the status line: the status region's, or after a stop the
// alert's.
function readState(page) {
  return page.evaluate(() => ({
    state: document.body.dataset.state,
    status: document.getElementById('status').textContent || document.getElementById('stopped').textContent,
    alert: document.getElementById('stopped').textContent,
    busy: document.getElementById('result').getAttribute('aria-busy'),
  }));
}

async function waitForEnd(page) {
  await page.waitForFunction((states) => states.includes(document.body.dataset.state),
                             {timeout: kRunTimeoutMs, polling: 50}, kStates);
  return readState(page);
}

async function chooseVolume(page, volumePath) {
  const input = await page.$('#volume-input');
  await input.uploadFile(volumePath);
  return waitForEnd(page);
}

// What the page shows: the listing, the report, and for every bitmap its
// name, caption, the bytes it shows (their digest), what the browser decoded
// and the colours at the probes given by name.
function readPage(page, probes) {
  return page.evaluate(async (probes) => {
    const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const figures = [];
    for (const figure of document.querySelectorAll('#cels figure')) {
      const img = figure.querySelector('img');
      const link = figure.querySelector('a.download');
      const shown = {name: figure.dataset.name, download: link.download,
                     caption: figure.querySelector('figcaption').textContent};
      // The page's policy lets it fetch nothing: the bytes are read from the
      // Blob the page holds for this bitmap, the one its URL shows.
      const bitmap = run.bitmaps.find((held) => held.name === figure.dataset.name);
      const bytes = await bitmap.blob.arrayBuffer();
      shown.length = bytes.byteLength;
      shown.sha256 = hex(await crypto.subtle.digest('SHA-256', bytes));
      shown.sameAsLink = !img || img.src === link.href;
      if (img) {
        await img.decode();
        shown.width = img.naturalWidth;
        shown.height = img.naturalHeight;
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const context = canvas.getContext('2d', {willReadFrequently: true});
        context.drawImage(img, 0, 0);
        shown.colours = (probes[shown.name] || []).map(({x, y}) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)]);
      }
      figures.push(shown);
    }
    return {
      listing: document.getElementById('listing').textContent,
      report: document.getElementById('report').textContent,
      reportHidden: document.getElementById('failure').hidden,
      figures,
    };
  }, probes);
}

// The page shows what the Linux program printed and wrote for this volume:
// `probeNames` are the bitmaps whose pixels are read back (all when absent).
async function assertShowsLinuxRun(page, linux, probeNames) {
  const probes = {};
  for (const [name, bytes] of linux.files) {
    const complete = bytes.length >= 54 && bytes.readUInt32LE(2) === bytes.length;
    if (complete && (!probeNames || probeNames.includes(name))) probes[name] = pixelProbes(bytes);
  }
  const shown = await readPage(page, probes);
  const stdout = linux.stdout.toString('latin1');
  assert.equal(shown.listing + maskLocation(shown.report), maskLocation(stdout));
  assert.equal(shown.reportHidden, linux.status === 0);
  assert.deepEqual(shown.figures.map((figure) => figure.name), [...linux.files.keys()]);
  for (const figure of shown.figures) {
    const bytes = linux.files.get(figure.name);
    assert.equal(figure.download, figure.name);
    assert.ok(figure.sameAsLink, `${figure.name}: the download is the bitmap shown`);
    assert.equal(figure.length, bytes.length, figure.name);
    assert.equal(figure.sha256, sha256(bytes), figure.name);
    if (bytes.readUInt32LE(2) !== bytes.length) {
      assert.equal(figure.width, undefined, `${figure.name} is incomplete and not shown as an image`);
      assert.match(figure.caption, /incomplete/);
      continue;
    }
    const {width, height} = bitmapSize(bytes);
    assert.equal(figure.width, width, figure.name);
    assert.equal(figure.height, height, figure.name);
    assert.match(figure.caption, new RegExp(`${figure.width} × ${figure.height}`));
    if (probes[figure.name]) {
      assert.deepEqual(figure.colours, probes[figure.name].map((probe) => probe.rgb), figure.name);
    }
  }
  return shown;
}

// Clicks what `selector` names and waits for the download it starts: the
// file's name and bytes.
async function download(session, page, selector) {
  const folder = fs.mkdtempSync(path.join(work, 'download-'));
  await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: folder, eventsEnabled: true});
  const names = new Map();
  const done = new Promise((resolve, reject) => {
    session.on('Browser.downloadWillBegin', (event) => names.set(event.guid, event.suggestedFilename));
    session.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed' && names.has(event.guid)) resolve(names.get(event.guid));
      if (event.state === 'canceled') reject(new Error(`download of ${selector} cancelled`));
    });
  });
  await page.click(selector);
  const name = await done;
  session.removeAllListeners('Browser.downloadWillBegin');
  session.removeAllListeners('Browser.downloadProgress');
  return {name, bytes: fs.readFileSync(path.join(folder, name)), file: path.join(folder, name)};
}

// The zip's members as Python's zipfile reads them (each checked against its
// CRC): name -> digest of the bytes.
function zipMembers(file) {
  const script = 'import hashlib, json, sys, zipfile\n' +
                 'archive = zipfile.ZipFile(sys.argv[1])\n' +
                 'print(json.dumps([[m.filename, hashlib.sha256(archive.read(m)).hexdigest()] ' +
                 'for m in archive.infolist()]))\n';
  const read = spawnSync(python, ['-c', script, file], {encoding: 'utf8'});
  assert.equal(read.status, 0, read.stderr);
  return JSON.parse(read.stdout);
}

async function assertZipIsLinuxFiles(session, page, linux) {
  const zip = await download(session, page, '#download-all');
  assert.equal(zip.name, 'celdump-bitmaps.zip');
  assert.deepEqual(zipMembers(zip.file), [...linux.files].map(([name, bytes]) => [name, sha256(bytes)]));
  fs.rmSync(zip.file);
}

// ---- figures: time and memory ------------------------------------------------

// The largest resident set of the browser's renderer processes so far (the
// page and its worker run in one), in MiB.
function rendererPeakMiB(browser) {
  const root = browser.process().pid;
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(fs.readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // The process has ended.
    }
  }
  let peak = 0;
  const visit = (pid) => {
    for (const child of children.get(pid) || []) {
      try {
        const commandLine = fs.readFileSync(`/proc/${child}/cmdline`, 'utf8');
        const status = fs.readFileSync(`/proc/${child}/status`, 'utf8');
        const hwm = /VmHWM:\s+(\d+) kB/.exec(status);
        if (commandLine.includes('--type=renderer') && hwm) peak = Math.max(peak, Number(hwm[1]) / 1024);
      } catch {
        // The process has ended.
      }
      visit(child);
    }
  };
  visit(root);
  return peak;
}

// The renderer's peak: before the run, at its end, and after the test read
// every bitmap back (through canvases) and zipped them.
function memoryText(run) {
  return `renderer peak ${run.idleMiB.toFixed(0)} MiB before the run, ${run.peakMiB.toFixed(0)} MiB at its end, ` +
         `${rendererPeakMiB(run.browser).toFixed(0)} MiB after the checks`;
}

function recordFigure(line) {
  console.log(`figure: ${line}`);
  fs.appendFileSync(path.join(artefacts, 'figures.txt'), line + '\n');
}

// Runs `volumePath` in a browser of its own (so that the memory figure is
// this run's), watching the status line while it runs: the progress texts
// seen, the longest the page took to answer and its longest task (the page
// stays responsive), the run's time and the renderer's peak memory.
async function measuredRun(url, volumePath) {
  const {browser, session} = await launchBrowser();
  const {page, seen} = await openPage(browser, url);
  await page.evaluate(() => {
    window.statusSeen = [];
    window.longestTaskMs = 0;
    new PerformanceObserver((tasks) => {
      for (const task of tasks.getEntries()) window.longestTaskMs = Math.max(window.longestTaskMs, task.duration);
    }).observe({entryTypes: ['longtask']});
    new MutationObserver(() => window.statusSeen.push({text: document.getElementById('status').textContent,
                                                       at: performance.now()}))
        .observe(document.getElementById('status'), {childList: true, characterData: true, subtree: true});
    // The progress bar is not a live region: its value is read as it goes.
    window.progressSeen = [];
    const bar = document.getElementById('progress');
    const watch = () => {
      if (window.progressSeen[window.progressSeen.length - 1] !== bar.value) window.progressSeen.push(bar.value);
      if (!['done', 'stopped', 'failed', 'cancelled'].includes(document.body.dataset.state)) {
        requestAnimationFrame(watch);
      }
    };
    requestAnimationFrame(watch);
  });
  const idleMiB = rendererPeakMiB(browser);
  const started = Date.now();
  const input = await page.$('#volume-input');
  await input.uploadFile(volumePath);
  let slowestAnswerMs = 0;
  for (;;) {
    const asked = Date.now();
    const state = await page.evaluate(() => document.body.dataset.state);
    slowestAnswerMs = Math.max(slowestAnswerMs, Date.now() - asked);
    if (kStates.includes(state)) break;
    assert.ok(Date.now() - started < kRunTimeoutMs, 'the run did not end');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const tookMs = Date.now() - started;
  const peakMiB = rendererPeakMiB(browser);
  const statusSeen = await page.evaluate(() => window.statusSeen);
  const progressSeen = await page.evaluate(() => window.progressSeen);
  const longestTaskMs = await page.evaluate(() => Math.round(window.longestTaskMs));
  const end = await waitForEnd(page);
  return {browser, session, page, seen, end, tookMs, slowestAnswerMs, longestTaskMs, statusSeen, progressSeen, idleMiB,
          peakMiB};
}

// ---- the tests ---------------------------------------------------------------

let server;
let served;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'celdump-web-'));
  fs.mkdirSync(path.join(work, 'volumes'));
  fs.mkdirSync(artefacts, {recursive: true});
  fs.rmSync(path.join(artefacts, 'figures.txt'), {force: true});
  // Any file name: the page reads the volume as ressci.000.
  volumes.sample = makeVolume('sample volume.dat', makeSampleVolume);
  // The sample volume cut inside the last cel of its second picture.
  const sample = fs.readFileSync(volumes.sample);
  volumes.damaged = path.join(work, 'volumes', 'damaged.vol');
  fs.writeFileSync(volumes.damaged, sample.subarray(0, sample.length - 30 - 40));
  volumes.mixed = makeVolume('mixed', makeBenchVolume, 'pictures', '3', '16x16,1x1,301x2,2x301');
  volumes.large = makeVolume('large.vol', makeBenchVolume, 'pictures', '400', '512x512');
  volumes.largeCel = makeVolume('large-cel.vol', makeBenchVolume, 'cels', '4097x4097');
  // Many small cels: a run long enough to be looked at, and stopped.
  volumes.manyCels = makeVolume('many-cels.vol', makeBenchVolume, 'pictures', '2000', '24x24,24x24,24x24,24x24,24x24');
  server = await startServer();
  served = `http://127.0.0.1:${server.address().port}/`;
});

after(() => {
  if (server) server.close();
  if (work) fs.rmSync(work, {recursive: true, force: true});
});

test('served page: volumes one after another, each shown as the Linux program made it', async () => {
  const linux = {
    sample: linuxRun('sample', volumes.sample),
    damaged: linuxRun('damaged', volumes.damaged),
    mixed: linuxRun('mixed', volumes.mixed),
  };
  // What the volumes are made to show.
  assert.equal(linux.sample.status, 0);
  assert.equal(linux.sample.files.size, 5);
  assert.equal(linux.damaged.status, 1);
  assert.match(linux.damaged.stdout.toString('latin1'), /\nRead beyond end of file\.\r\n$/);
  assert.ok([...linux.damaged.files.values()].some((bytes) => bytes.readUInt32LE(2) !== bytes.length),
            'the damaged volume leaves a bitmap incomplete');

  const {browser, session} = await launchBrowser();
  try {
    const {page, seen} = await openPage(browser, served);

    let end = await chooseVolume(page, volumes.sample);
    assert.equal(end.state, 'done', end.status);
    assert.match(end.status, /^Done: 5 entries listed, 5 bitmaps written in \d+\.\d s\.$/);
    await assertShowsLinuxRun(page, linux.sample);
    await page.screenshot({path: path.join(artefacts, 'sample-page.png'), fullPage: true});
    const one = await download(session, page, '#cels figure:nth-of-type(2) a.download');
    assert.equal(one.name, [...linux.sample.files.keys()][1]);
    assert.ok(one.bytes.equals(linux.sample.files.get(one.name)));
    await assertZipIsLinuxFiles(session, page, linux.sample);

    // A run that ends with the report: it and the bitmaps before it.
    end = await chooseVolume(page, volumes.damaged);
    assert.equal(end.state, 'stopped', end.status);
    const listed = linux.damaged.stdout.toString('latin1').split('\r\n').length - 2;
    const incomplete = [...linux.damaged.files.values()].filter((bytes) => bytes.readUInt32LE(2) !== bytes.length);
    assert.equal(end.status, `Failed: Read beyond end of file. ${listed} entries listed, ` +
                             `${linux.damaged.files.size} bitmaps written (${incomplete.length} cut short). ` +
                             'What it means is below the report.');
    assert.equal(end.alert, end.status, 'a run that ends with the report is announced as an alert');
    const shown = await assertShowsLinuxRun(page, linux.damaged);
    assert.match(shown.report, /^Exception EInOutError in module celdump at [0-9A-F]{8}\.\nRead beyond end of file\.\r\n$/);
    await assertZipIsLinuxFiles(session, page, linux.damaged);

    // Another volume, other names: a fresh folder, nothing of the last run.
    end = await chooseVolume(page, volumes.mixed);
    assert.equal(end.state, 'done', end.status);
    await assertShowsLinuxRun(page, linux.mixed);

    // A volume dropped on the page.
    const bytes = fs.readFileSync(volumes.sample).toString('base64');
    await page.evaluate((bytes) => {
      const transfer = new DataTransfer();
      const data = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
      transfer.items.add(new File([data], 'dropped.bin'));
      document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    }, bytes);
    end = await waitForEnd(page);
    assert.equal(end.state, 'done', end.status);
    await assertShowsLinuxRun(page, linux.sample);

    assertOwnFilesOnly(seen, served);
  } finally {
    await browser.close();
  }
});

test('page opened from disk: the worker starts, the bitmaps show', async () => {
  const linux = linuxRun('sample-file', volumes.sample);
  const {browser, session} = await launchBrowser();
  try {
    const folderUrl = pathToFileURL(pageDir).href + '/';
    const {page, seen} = await openPage(browser, folderUrl + 'index.html');
    const end = await chooseVolume(page, volumes.sample);
    assert.equal(end.state, 'done', end.status);
    await assertShowsLinuxRun(page, linux);
    await assertZipIsLinuxFiles(session, page, linux);
    assertOwnFilesOnly(seen, folderUrl);
  } finally {
    await browser.close();
  }
});

test('a volume of 100 MiB: progress while it runs, then every bitmap', async () => {
  const volumeSize = fs.statSync(volumes.large).size;
  assert.ok(volumeSize >= 100 * 1024 * 1024);
  const linux = linuxRun('large', volumes.large);
  assert.equal(linux.status, 0);
  const entries = linux.stdout.toString('latin1').split('\r\n').length - 1;
  const run = await measuredRun(served, volumes.large);
  try {
    assert.equal(run.end.state, 'done', run.end.status);
    // Progress: the share of the volume read and the cels so far, rising,
    // and announced at a bounded rate.
    const progress = run.statusSeen.map((seen) => ({...seen, match: /^Running: (\d+)% of the volume, (\d+) cels? so far…$/.exec(seen.text)}))
                         .filter((seen) => seen.match)
                         .map((seen) => ({at: seen.at, share: Number(seen.match[1]), cels: Number(seen.match[2])}));
    assert.ok(run.progressSeen.some((value) => value > 0 && value < 1),
              `progress shown while it ran: ${JSON.stringify(run.progressSeen)}`);
    for (let at = 1; at < run.progressSeen.length; ++at) {
      assert.ok(run.progressSeen[at] >= run.progressSeen[at - 1], `the bar goes forward: ${run.progressSeen}`);
    }
    assert.ok(progress.length > 0 && progress.every((seen) => seen.share < 100 && seen.cels < linux.files.size),
              `progress announced while it ran: ${JSON.stringify(run.statusSeen)}`);
    for (let at = 1; at < progress.length; ++at) {
      assert.ok(progress[at].share >= progress[at - 1].share && progress[at].cels >= progress[at - 1].cels,
                `progress goes forward: ${JSON.stringify(progress)}`);
      assert.ok(progress[at].at - progress[at - 1].at >= 1900, `progress announced at most every 2 s: ${JSON.stringify(progress)}`);
    }
    const counts = progress;
    const names = [...linux.files.keys()];
    await assertShowsLinuxRun(run.page, linux, [names[0], names[names.length >> 1], names[names.length - 1]]);
    const zipStarted = Date.now();
    await assertZipIsLinuxFiles(run.session, run.page, linux);
    recordFigure(`100 MiB volume (${volumeSize} bytes, ${entries} entries, ${linux.files.size} bitmaps): ` +
                 `from choosing to done ${run.tookMs} ms (${run.end.status.match(/[\d.]+ s/)[0]} in the program), ` +
                 `${run.progressSeen.length} progress values seen, ${counts.length} announced, while it ran the page answered the test within ` +
                 `${run.slowestAnswerMs} ms and its longest task took ${run.longestTaskMs} ms, ` +
                 `zip ${Date.now() - zipStarted} ms; ${memoryText(run)}`);
    assertOwnFilesOnly(run.seen, served);
  } finally {
    await run.browser.close();
  }
});

test('a cel of 4097 x 4097 (larger than the pixel buffer)', async () => {
  const linux = linuxRun('large-cel', volumes.largeCel);
  assert.equal(linux.status, 0);
  assert.equal(linux.files.size, 1);
  const run = await measuredRun(served, volumes.largeCel);
  try {
    assert.equal(run.end.state, 'done', run.end.status);
    await assertShowsLinuxRun(run.page, linux);
    const [name, bytes] = [...linux.files][0];
    const one = await download(run.session, run.page, '#cels figure a.download');
    assert.equal(one.name, name);
    assert.ok(one.bytes.equals(bytes));
    recordFigure(`4097 x 4097 cel (bitmap of ${bytes.length} bytes): from choosing to done ${run.tookMs} ms ` +
                 `(${run.end.status.match(/[\d.]+ s/)[0]} in the program), the page's longest task ` +
                 `${run.longestTaskMs} ms; ${memoryText(run)}`);
    assertOwnFilesOnly(run.seen, served);
  } finally {
    await run.browser.close();
  }
});

// ---- keyboard, screen reader, Stop -------------------------------------------

// The README's row for a message in "When something goes wrong": what it
// means and what to do, as plain words.
function readmeRow(message) {
  const row = fs.readFileSync(readmePath, 'utf8').split('\n').find((line) => line.startsWith(`| ${message} |`));
  assert.ok(row, `the README's table has a row for "${message}"`);
  const plain = (cell) => cell.replace(/`/g, '').replace(/\[([^\]]+)\]\([^)]+\)/g, '$1').trim();
  const [meaning, todo] = row.split(' | ').slice(1).map((cell) => plain(cell.replace(/ \|$/, '')));
  return {meaning, todo};
}

// The first words of a README cell, as the page shows them (a capital, and
// links and the like aside).
function opening(cell) {
  const words = cell.split(/[(:;]/)[0].trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

async function assertNoAxeViolation(page, when) {
  const violations = await axeViolations(page, nodeModules);
  assert.deepEqual(violations, [], `axe-core ${when}`);
}

const isDownload = (focus) => focus.tag === 'a' && /^Download [0-9A-F]{8}_[0-9A-F]{2,}\.bmp$/.test(focus.name);

async function keyboardOnAFinishedRun(page, linux) {
  const order = await tabOrder(page);
  const text = order.map(focusText).join('\n');
  const names = [...linux.files.keys()];
  const pictures = [...new Set(names.map((name) => name.slice(0, 8)))];
  const at = (wanted) => order.findIndex(wanted);
  const chooser = at((focus) => focus.id === 'volume-input');
  const listing = at((focus) => focus.id === 'listing');
  const zip = at((focus) => focus.id === 'download-all');
  assert.ok(chooser >= 0 && listing > chooser && zip > listing, `Tab reaches the chooser, listing, zip:\n${text}`);
  const lineLinks = order.filter((focus) => focus.tag === 'a' && /: a picture, go to its cels$/.test(focus.name));
  assert.equal(lineLinks.length, pictures.length, `one link per picture in the listing:\n${text}`);
  const backLinks = order.filter((focus) => /^Back to entry [0-9A-F]{8} in the listing$/.test(focus.name));
  assert.equal(backLinks.length, pictures.length, `one way back per picture:\n${text}`);
  assert.deepEqual(order.filter(isDownload).map((focus) => focus.name), names.map((name) => `Download ${name}`),
                   `every download, named by its file, in order:\n${text}`);
  assert.ok(order.indexOf(order.find(isDownload)) > zip, 'the zip comes before the cels');

  // From the listing line to the group, and back, with Enter alone.
  const payload = pictures[pictures.length - 1];
  const entry = (parseInt(payload, 16) - 13).toString(16).toUpperCase().padStart(8, '0');
  await focusTop(page);
  const line = await tabTo(page, (focus) => focus.id === `entry-${entry}`);
  assert.ok(line, `Tab reaches the listing line of entry ${entry}`);
  await page.keyboard.press('Enter');
  let focus = await currentFocus(page);
  assert.equal(focus && focus.id, `picture-${payload}`, `Enter on the line goes to its group: ${focusText(focus)}`);
  focus = await tabTo(page, (next) => next.name === `Back to entry ${entry} in the listing`, 3);
  assert.ok(focus, 'the way back is the group\'s first stop');
  const firstCel = await tabTo(page, isDownload, 10);
  assert.equal(firstCel && firstCel.name, `Download ${names.find((name) => name.startsWith(payload))}`);
  await page.keyboard.down('Shift');
  await tabTo(page, (next) => next.name === `Back to entry ${entry} in the listing`, 10);
  await page.keyboard.up('Shift');
  await page.keyboard.press('Enter');
  focus = await currentFocus(page);
  assert.equal(focus && focus.id, `entry-${entry}`, `Enter on the way back goes to the line: ${focusText(focus)}`);
}

test('keyboard and screen reader: axe-core before, during, after a run, after a failure and a stop; Tab ' +
     'reaches everything; Stop ends the worker', async () => {
  const linux = {sample: linuxRun('a11y-sample', volumes.sample), damaged: linuxRun('a11y-damaged', volumes.damaged)};
  const {browser} = await launchBrowser();
  try {
    const {page, seen} = await openPage(browser, served);
    await page.evaluate(() => {
      window.policyViolations = [];
      document.addEventListener('securitypolicyviolation',
                                (event) => window.policyViolations.push(`${event.violatedDirective} ${event.blockedURI}`));
    });
    await assertNoAxeViolation(page, 'before a run');
    const before = await tabOrder(page);
    assert.equal(before[0] && before[0].id, 'volume-input', `the file chooser first: ${before.map(focusText)}`);

    // A finished run.
    let end = await chooseVolume(page, volumes.sample);
    assert.equal(end.state, 'done', end.status);
    assert.equal(end.busy, 'false');
    await assertNoAxeViolation(page, 'after a run');
    await keyboardOnAFinishedRun(page, linux.sample);

    // A run that ends with the report: the report explained in the README's
    // words, announced as an alert.
    end = await chooseVolume(page, volumes.damaged);
    assert.equal(end.state, 'stopped', end.status);
    const shown = await page.evaluate(() => ({
      meaning: document.getElementById('report-meaning').textContent,
      todo: document.getElementById('report-todo').textContent,
      hidden: document.getElementById('failure').hidden,
    }));
    const row = readmeRow('Read beyond end of file');
    assert.equal(shown.hidden, false);
    assert.ok(shown.meaning.startsWith(opening(row.meaning)), `${shown.meaning}\nis the README's\n${row.meaning}`);
    assert.equal(shown.todo, opening(row.todo) + '.');
    await assertNoAxeViolation(page, 'after a run that failed');

    // A long run, stopped from the keyboard.
    await recordAnnouncements(page);
    const input = await page.$('#volume-input');
    await input.uploadFile(volumes.manyCels);
    await page.waitForFunction(() => document.body.dataset.state === 'running' &&
                                     document.querySelectorAll('#cels figure').length >= 3,
                               {timeout: kRunTimeoutMs, polling: 20});
    const during = await readState(page);
    assert.equal(during.state, 'running', during.status);
    assert.equal(during.busy, 'true', 'aria-busy while it runs');
    await assertNoAxeViolation(page, 'during a run');
    // Again, to be stopped while it runs (the last may have ended while axe
    // read the page); a file of another name, for the chooser to see a change.
    const again = path.join(work, 'volumes', 'many-cels-again.vol');
    fs.copyFileSync(volumes.manyCels, again);
    await input.uploadFile(again);
    await page.waitForFunction(() => document.body.dataset.state === 'running' &&
                                     document.querySelectorAll('#cels figure').length >= 3,
                               {timeout: kRunTimeoutMs, polling: 20});
    await focusTop(page);
    const stop = await tabTo(page, (focus) => focus.id === 'stop', 5);
    assert.ok(stop, `Tab reaches Stop, right after the file chooser: ${JSON.stringify(await readState(page))}`);
    assert.equal(stop.name, 'Stop');
    await page.keyboard.press('Enter');
    end = await readState(page);
    assert.equal(end.state, 'cancelled', end.status);
    assert.equal(end.busy, 'false');
    const written = await page.evaluate(() => document.querySelectorAll('#cels figure').length);
    const match = /^Stopped by you at (\d+)% of the volume: (\d+) entr(?:y|ies) listed, (\d+) bitmaps? written so far\.$/
                      .exec(end.alert);
    assert.ok(match, `the stop announced as an alert: ${JSON.stringify(end)}`);
    assert.equal(Number(match[3]), written, 'the alert tells what was written');
    assert.ok(Number(match[1]) < 100 && Number(match[3]) < 10000, end.alert);
    // The worker has ended: nothing more comes.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(await page.evaluate(() => document.querySelectorAll('#cels figure').length), written);
    const after = await readState(page);
    assert.equal(after.alert, end.alert);
    // Every bitmap handed over before the stop is the Linux program's.
    const linuxLarge = linuxRun('a11y-many', volumes.manyCels);
    const heldDigests = await page.evaluate(async () => {
      const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
      return Promise.all(run.bitmaps.map(async (bitmap) =>
        [bitmap.name, hex(await crypto.subtle.digest('SHA-256', await bitmap.blob.arrayBuffer()))]));
    });
    assert.deepEqual(heldDigests, [...linuxLarge.files].slice(0, written).map(([name, bytes]) => [name, sha256(bytes)]));
    await assertNoAxeViolation(page, 'after a stopped run');
    const stopped = await tabOrder(page);
    assert.ok(!stopped.some((focus) => focus.id === 'stop'), 'no Stop once stopped');
    assert.ok(stopped.some((focus) => focus.id === 'download-all'), 'the zip of what was written');

    // What the live regions said: the stop as an alert, progress in between.
    const said = await announcements(page);
    assert.ok(said.some((one) => one.role === 'alert' && one.text === end.alert), JSON.stringify(said));
    assert.ok(said.some((one) => one.role === 'status' && /^Running: \d+% of the volume/.test(one.text)),
              JSON.stringify(said));

    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
    assertOwnFilesOnly(seen, served);
  } finally {
    await browser.close();
  }
});
