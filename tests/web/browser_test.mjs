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
import {pathToFileURL} from 'node:url';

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
const puppeteer = createRequire(path.join(setting('CELDUMP_NODE_MODULES'), 'index.js'))('puppeteer-core');
// The folder the test of the page opened from disk opens: the build's page,
// or the page's zip unpacked (tests/packaging/check-wasm-packages.sh).
const diskPageDir = process.env.CELDUMP_PAGE_ZIP_DIR || pageDir;

const kStates = ['done', 'stopped', 'failed'];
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

async function waitForEnd(page) {
  await page.waitForFunction((states) => states.includes(document.body.dataset.state),
                             {timeout: kRunTimeoutMs, polling: 50}, kStates);
  return page.evaluate(() => ({
    state: document.body.dataset.state,
    status: document.getElementById('status').textContent,
  }));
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
      const bytes = await (await fetch(img ? img.src : link.href)).arrayBuffer();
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
      reportHidden: document.getElementById('report').hidden,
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
    new MutationObserver(() => window.statusSeen.push(document.getElementById('status').textContent))
        .observe(document.getElementById('status'), {childList: true, characterData: true, subtree: true});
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
  const longestTaskMs = await page.evaluate(() => Math.round(window.longestTaskMs));
  const end = await waitForEnd(page);
  return {browser, session, page, seen, end, tookMs, slowestAnswerMs, longestTaskMs, statusSeen, idleMiB,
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
    assert.match(end.status, /^Done: 5 entries listed, 5 bitmaps written \(exit status 0/);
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
    assert.equal(end.status, `Stopped with the report below (exit status 1) after ${listed} entries; ` +
                             `${linux.damaged.files.size} bitmaps written before it, ` +
                             `${incomplete.length} of them incomplete.`);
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
    const folderUrl = pathToFileURL(diskPageDir).href + '/';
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
    const counts = run.statusSeen.map((text) => /: (\d+) entr(?:y|ies) listed so far/.exec(text))
                       .filter(Boolean).map((match) => Number(match[1]));
    assert.ok(counts.some((count) => count > 0 && count < entries),
              `progress shown while it ran: ${JSON.stringify(run.statusSeen)}`);
    const names = [...linux.files.keys()];
    await assertShowsLinuxRun(run.page, linux, [names[0], names[names.length >> 1], names[names.length - 1]]);
    const zipStarted = Date.now();
    await assertZipIsLinuxFiles(run.session, run.page, linux);
    recordFigure(`100 MiB volume (${volumeSize} bytes, ${entries} entries, ${linux.files.size} bitmaps): ` +
                 `from choosing to done ${run.tookMs} ms (${run.end.status.match(/[\d.]+ s/)[0]} in the program), ` +
                 `${counts.length} progress updates, while it ran the page answered the test within ` +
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
