// The page (build/wasm/page/) in three browser engines: Chromium, Firefox ESR
// and WebKitGTK (testing/web/engines.mjs).
//
// Served from a static server of this test's own on 127.0.0.1, and opened
// from disk, the page is given volumes of our volume builder through its file
// input (or a drop); what it shows is held against what the Linux program
// makes of the same volume: the listing and the report as it printed them
// (the report's location, an offset into another program, aside), the whole
// listing as the page saves it, every bitmap byte for byte, decoded by the
// browser to the sizes and palette colours the bitmap says, and all of them
// as the page's zip. The page may fetch nothing but the files of its own
// folder. Hostile volumes (a few bytes that ask for tens of thousands of
// cels, megabytes of zeros) end in each engine with the tab alive and the
// browser's memory bounded.
//
// Run by ctest in the WebAssembly build (tests/web/CMakeLists.txt), which
// names the page, the npm packages, the browsers and the Linux programs in
// the environment. A screenshot of the page with the sample volume in each
// engine (sample-page-ENGINE.png) and the figures of the larger runs (time,
// memory, the page's longest pause; figures.txt) are left in
// CELDUMP_WEB_ARTEFACTS.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {fileURLToPath, pathToFileURL} from 'node:url';

import {kEngines, launch} from '../../testing/web/engines.mjs';
import {sampleTree} from '../../testing/web/process_memory.mjs';
import {serveFolder} from '../../testing/web/static_server.mjs';
import {axeViolations, currentFocus, focusText, focusTop, tabOrder, tabTo} from './page_checks.mjs';

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: ctest runs this test in the WebAssembly build`);
  return value;
}

const pageDir = setting('CELDUMP_PAGE_DIR');
const linuxProgram = setting('CELDUMP_LINUX_PROGRAM');
const makeSampleVolume = setting('CELDUMP_MAKE_SAMPLE_VOLUME');
const makeBenchVolume = setting('CELDUMP_MAKE_BENCH_VOLUME');
const python = setting('CELDUMP_PYTHON');
const artefacts = setting('CELDUMP_WEB_ARTEFACTS');
const nodeModules = setting('CELDUMP_NODE_MODULES');
const readmePath = fileURLToPath(new URL('../../README.md', import.meta.url));
// The page's files, as the build's one list of them names them.
const pageFiles = fs.readFileSync(new URL('../../web/page_files.txt', import.meta.url), 'utf8').split('\n')
    .filter((line) => line !== '' && !line.startsWith('#')).map((line) => line.split(/ +/)[0]);
const browsers = {
  puppeteer: createRequire(path.join(nodeModules, 'index.js'))('puppeteer-core'),
  chromium: setting('CELDUMP_CHROMIUM'),
  firefox: setting('CELDUMP_FIREFOX'),
  webkitDriver: setting('CELDUMP_WEBKIT_DRIVER'),
  miniBrowser: setting('CELDUMP_MINIBROWSER'),
  xvfb: setting('CELDUMP_XVFB'),
};
// CELDUMP_WEB_ENGINES (comma-separated) narrows the engines, for a developer.
const engines = process.env.CELDUMP_WEB_ENGINES ? process.env.CELDUMP_WEB_ENGINES.split(',') : kEngines;
// The folder the test of the page opened from disk opens: the build's page,
// or the page's zip unpacked (tests/packaging/check-wasm-packages.sh).
const diskPageDir = process.env.CELDUMP_PAGE_ZIP_DIR || pageDir;

// What a run the page ended says, at its end, when the program still held
// the listing lines of the last pictures it wrote bitmaps of.
const kUnlistedText = '( The listing lacks the (line of the last picture|lines of the last [\\d,]+ pictures) ' +
                      'with bitmaps here: the program had not yet printed (it|them) when the run ended\\.)?$';
// How a run ends: the page's phases (web/page_state.js).
const kEndStates = ['done', 'failed', 'overBudget', 'stopped', 'notRun'];
const kRunTimeoutMs = 300000;
// The browser's processes together, at most, on any volume.
const kMemoryBoundMiB = 1536;
// The longest the page may fail to answer while a run goes on. The aim is
// 200 ms; the bound leaves room for a machine busy with other work.
const kPauseBoundMs = 1000;

let work;
const volumes = {};
const linuxRuns = new Map();

// ---- what the Linux program makes of a volume --------------------------------

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// The cel files' names in the order the program writes them: by the
// picture's payload offset, then by the cel's number (both hexadecimal).
function writtenOrder(a, b) {
  const [, offsetA, celA] = /^([0-9A-F]{8})_([0-9A-F]+)\.bmp$/.exec(a);
  const [, offsetB, celB] = /^([0-9A-F]{8})_([0-9A-F]+)\.bmp$/.exec(b);
  return parseInt(offsetA, 16) - parseInt(offsetB, 16) || parseInt(celA, 16) - parseInt(celB, 16);
}

// Runs the Linux program in a folder of its own with the volume as
// ressci.000: its standard output, exit status, the names of the files it
// wrote in the order it wrote them, the digest of each, and the bytes of the
// first `keep` of them (all by default).
function linuxRun(name, keep = Infinity) {
  if (linuxRuns.has(name)) return linuxRuns.get(name);
  const folder = path.join(work, 'linux', name);
  fs.mkdirSync(folder, {recursive: true});
  fs.copyFileSync(volumes[name], path.join(folder, 'ressci.000'));
  const run = spawnSync(linuxProgram, [], {cwd: folder, maxBuffer: 1 << 30});
  assert.equal(run.error, undefined);
  const names = fs.readdirSync(folder).filter((file) => file !== 'ressci.000').sort(writtenOrder);
  const files = new Map();
  const digests = new Map();
  for (const [at, file] of names.entries()) {
    const bytes = fs.readFileSync(path.join(folder, file));
    digests.set(file, sha256(bytes));
    if (at < keep) files.set(file, bytes);
  }
  fs.rmSync(folder, {recursive: true, force: true});
  const result = {stdout: run.stdout, status: run.status, names, files, digests};
  linuxRuns.set(name, result);
  return result;
}

// The bitmap header's fields, as picture/bitmap.cpp names them: the header
// (the template) is followed by the colour table; the template's field at
// kPixelRowsFieldAt says where the pixel rows begin.
const kBitmapTemplateSize = 54;
const kFileSizeAt = 2;
const kPixelRowsFieldAt = 10;
const kWidthAt = 18;
const kHeightAt = kWidthAt + 4;
const kColourTableAt = kBitmapTemplateSize;

function isComplete(bitmap) {
  return bitmap.length >= kBitmapTemplateSize && bitmap.readUInt32LE(kFileSizeAt) === bitmap.length;
}

// A bitmap's size; a negative height in the file means its rows are stored
// from the top down.
function bitmapSize(bitmap) {
  const height = bitmap.readInt32LE(kHeightAt);
  return {width: bitmap.readInt32LE(kWidthAt), height: Math.abs(height), topDown: height < 0};
}

// The palette colour of the bitmap's pixel (x, y), counted from its top left.
function colourAt(bitmap, x, y) {
  const {width, height, topDown} = bitmapSize(bitmap);
  const rows = bitmap.readUInt32LE(kPixelRowsFieldAt);
  const stride = (width + 3) & ~3;
  // The palette's entries are blue, green, red, 0.
  const index = bitmap[rows + (topDown ? y : height - 1 - y) * stride + x];
  const entry = kColourTableAt + 4 * index;
  return [bitmap[entry + 2], bitmap[entry + 1], bitmap[entry]];
}

// Where in the bitmap to read pixels back, and the palette colour each must
// have: the corners and the middle.
function pixelProbes(bitmap) {
  const {width, height} = bitmapSize(bitmap);
  const points = [[0, 0], [width - 1, 0], [0, height - 1], [width - 1, height - 1],
                  [width >> 1, height >> 1]];
  return points.map(([x, y]) => ({x, y, rgb: colourAt(bitmap, x, y)}));
}

// The first part of the names the page saves a run's files under, for the
// file names of this test's volumes: the name without its extension, a
// space made a hyphen.
function savedBase(fileName) {
  return path.parse(fileName).name.replace(/ /g, '-');
}

// The report's location is an offset into the program that printed it.
function maskLocation(text) {
  return text.replace(/( in module \S+ at )[0-9A-F]{8}\./, '$1XXXXXXXX.');
}

function makeVolume(name, fileName, command, ...operands) {
  const volumePath = path.join(work, 'volumes', fileName);
  const made = spawnSync(command, [...operands, volumePath], {stdio: 'inherit'});
  assert.equal(made.status, 0, `${command} ${operands.join(' ')}`);
  volumes[name] = volumePath;
}

// ---- in the page -------------------------------------------------------------
// These functions run in the page (each on its own: no name from here).

// Notes script errors, the page's longest pause (a timer that should fire
// every 10 ms), every status text, and the files the page saves (instead of
// the browser's download).
function watchPage() {
  window.watched = {errors: [], longestPauseMs: 0, longTasks: [], statusSeen: [], saved: [], blobs: new Map(),
                    refused: [], progressSeen: []};
  // The progress bar is no live region: its values are read as it goes, each
  // one drawn (a run of half a second may see no animation frame in some
  // engines) and at every frame.
  const bar = document.getElementById('progress');
  const seeBar = () => {
    const seen = window.watched.progressSeen;
    if (!bar.closest('[hidden]') && seen[seen.length - 1] !== bar.value) seen.push(bar.value);
  };
  new MutationObserver(seeBar).observe(document.body, {attributes: true, subtree: true,
                                                       attributeFilter: ['value', 'hidden']});
  const watchBar = () => {
    seeBar();
    requestAnimationFrame(watchBar);
  };
  requestAnimationFrame(watchBar);
  // Where the engine measures them (Chromium), the page's long tasks too.
  if (typeof PerformanceObserver === 'function' && (PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
    new PerformanceObserver((tasks) => {
      for (const task of tasks.getEntries()) window.watched.longTasks.push(Math.round(task.duration));
    }).observe({entryTypes: ['longtask']});
  }
  // What the page's policy refused: nothing the page itself does.
  document.addEventListener('securitypolicyviolation',
                            (event) => window.watched.refused.push(`${event.violatedDirective} ${event.blockedURI}`));
  // The page's policy lets it fetch nothing, Blob URLs included: the test
  // reads the Blob behind each URL the page makes, while the URL lives.
  const create = URL.createObjectURL;
  const revoke = URL.revokeObjectURL;
  URL.createObjectURL = (object) => {
    const url = create.call(URL, object);
    if (object instanceof Blob) window.watched.blobs.set(url, object);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    window.watched.blobs.delete(url);
    revoke.call(URL, url);
  };
  window.addEventListener('error', (event) => window.watched.errors.push(String(event.message)));
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    window.watched.longestPauseMs = Math.max(window.watched.longestPauseMs, now - last - 10);
    last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  new MutationObserver(() => window.watched.statusSeen.push({text: document.getElementById('status').textContent,
                                                               at: performance.now()}))
      .observe(document.getElementById('status'), {childList: true, characterData: true, subtree: true});
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function() {
    if (this.download && this.href.startsWith('blob:')) {
      window.watched.saved.push({name: this.download, href: this.href});
      return;
    }
    click.call(this);
  };
}

function pageEnd() {
  return {state: document.body.dataset.state, source: document.body.dataset.source || '',
          status: document.getElementById('status').textContent || document.getElementById('warning').textContent ||
                  document.getElementById('stopped').textContent,
          warning: document.getElementById('warning').textContent,
          alert: document.getElementById('stopped').textContent,
          busy: document.getElementById('result').getAttribute('aria-busy'),
          progress: document.getElementById('progress').value,
          celCount: document.getElementById('cel-count').textContent};
}

function resetPauses() {
  window.watched.longestPauseMs = 0;
  window.watched.longTasks = [];
  window.watched.statusSeen = [];
  window.watched.progressSeen = [];
}

function watchedFigures() {
  const fetched = performance.getEntriesByType('resource').map((entry) => entry.name);
  return {errors: window.watched.errors, refused: window.watched.refused,
          longestPauseMs: Math.round(window.watched.longestPauseMs), longTasks: window.watched.longTasks,
          statusSeen: window.watched.statusSeen, progressSeen: window.watched.progressSeen, fetched, location: location.href};
}

// What the page shows, every page of figures in turn: the listing, the
// report, and for every bitmap its name, caption, the bytes it shows (their
// digest), its preview (once on screen: its size, its step and its colours
// at the probes given by name, as the preview's pixels that stand for them),
// and what the browser itself decodes of the bytes (its size and colours).
async function readPage(probes, pagesAtMost) {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const previous = document.getElementById('previous-page');
  const next = document.getElementById('next-page');
  while (!previous.disabled && !document.getElementById('pager').hidden) previous.click();
  const total = Number(/[\d,]+/.exec(document.getElementById('cel-count').textContent)[0].replace(/,/g, ''));
  const figures = [];
  for (let page = 0; page < pagesAtMost; ++page) {
    // The page's figures are drawn a few at a time.
    const expected = Math.min(100, total - page * 100);
    for (let waited = 0; document.querySelectorAll('#cels figure').length < expected && waited < 10000; waited += 20) {
      await sleep(20);
    }
    for (const figure of document.querySelectorAll('#cels figure')) {
      const preview = figure.querySelector('canvas.preview');
      const link = figure.querySelector('a.download');
      // A picture's palette is at the head of its group, beside its first cel.
      const group = figure.closest('section.picture');
      const swatch = !!group && group.querySelector('canvas.palette') !== null &&
                     group.querySelector('figure') === figure;
      const shown = {name: figure.dataset.name, page, download: link.download, swatch, text: link.textContent,
                     caption: figure.querySelector('figcaption').textContent};
      const bytes = await window.watched.blobs.get(link.href).arrayBuffer();
      shown.length = bytes.byteLength;
      shown.sha256 = hex(await crypto.subtle.digest('SHA-256', bytes));
      if (preview) {
        figure.scrollIntoView();
        for (let waited = 0; !['drawn', 'none'].includes(preview.dataset.preview) && waited < 10000; waited += 20) {
          await sleep(20);
        }
        shown.preview = {state: preview.dataset.preview, width: preview.width, height: preview.height,
                         step: Number(preview.dataset.step), label: preview.getAttribute('aria-label')};
        const drawn = preview.getContext('2d', {willReadFrequently: true});
        const step = shown.preview.step;
        shown.preview.colours = (probes[shown.name] || []).map(({x, y}) => {
          const at = {x: Math.floor(x / step), y: Math.floor(y / step)};
          return {x: at.x * step, y: at.y * step, rgb: [...drawn.getImageData(at.x, at.y, 1, 1).data.slice(0, 3)]};
        });
        // The browser's own decoding of the bytes the link saves (its canvas
        // only for a bitmap with probes, and each given back at once: some
        // engines hold canvases long after their last use).
        const img = new Image();
        img.src = link.href;
        await img.decode();
        shown.width = img.naturalWidth;
        shown.height = img.naturalHeight;
        shown.colours = [];
        if (probes[shown.name]) {
          const canvas = document.createElement('canvas');
          canvas.width = img.naturalWidth;
          canvas.height = img.naturalHeight;
          const context = canvas.getContext('2d', {willReadFrequently: true});
          context.drawImage(img, 0, 0);
          shown.colours = probes[shown.name].map(({x, y}) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)]);
          canvas.width = 0;
          canvas.height = 0;
        }
        img.removeAttribute('src');
      }
      figures.push(shown);
    }
    if (document.getElementById('pager').hidden || next.disabled) break;
    next.click();
  }
  const listing = document.getElementById('download-listing');
  return {
    listing: document.getElementById('listing').textContent,
    listingHref: listing.href,
    listingName: listing.download,
    fileName: current.file.name,
    report: document.getElementById('report').textContent,
    reportHidden: document.getElementById('failure').hidden,
    figures,
  };
}

// The page's layout as it stands, for a narrow screen: what is wider than
// the page (or scrolls sideways inside), whether the status line takes room
// while the alert speaks, figures whose image has no height yet, whether the
// explanation's pairs stack, and which pagers show.
function narrowLayout() {
  const root = document.documentElement;
  // The root's own width where the test narrowed it (engines.mjs, WebKit).
  const width = Math.min(root.clientWidth, Math.round(root.getBoundingClientRect().width));
  const wide = [];
  if (root.scrollWidth > root.clientWidth) wide.push(`the page scrolls: ${root.scrollWidth} px in ${root.clientWidth}`);
  for (const element of document.querySelectorAll('body *')) {
    if (element.closest('[hidden]') || element.closest('.visually-hidden')) continue;
    const box = element.getBoundingClientRect();
    if (box.width === 0) continue;
    const name = element.id ? `#${element.id}` : `${element.tagName.toLowerCase()}.${element.className}`;
    if (box.right > width + 0.5) wide.push(`${name} ends at ${Math.round(box.right)} px`);
    const style = getComputedStyle(element);
    if (['auto', 'scroll'].includes(style.overflowX) && element.scrollWidth > element.clientWidth + 1) {
      wide.push(`${name} scrolls sideways: ${element.scrollWidth} px in ${element.clientWidth}`);
    }
  }
  const terms = [...document.querySelectorAll('#report-explained dt')].filter((term) => !term.hidden);
  const explanationStacked = terms.length > 0 && terms.every((term) =>
    Math.abs(term.getBoundingClientRect().left - term.nextElementSibling.getBoundingClientRect().left) < 1);
  const flatFigures = [...document.querySelectorAll('#cels canvas.preview')]
      .filter((preview) => preview.dataset.preview !== 'drawn' && preview.getBoundingClientRect().height < 1)
      .map((preview) => preview.getAttribute('aria-label'));
  return {width, wide: wide.slice(0, 20),
          alert: document.getElementById('stopped').textContent !== '' || document.getElementById('warning').textContent !== '',
          statusHeight: document.getElementById('status').getBoundingClientRect().height, explanationStacked,
          flatFigures: flatFigures.slice(0, 5), bitmaps: current ? current.bitmaps.length : 0,
          pagers: [...document.querySelectorAll('.pager')].map((pager) => !pager.hidden)};
}

// A piece of the Blob at `href`, in base64.
async function blobPiece(href, at, size) {
  if (!window.fetchedBlobs) window.fetchedBlobs = new Map();
  if (!window.fetchedBlobs.has(href)) window.fetchedBlobs.set(href, window.watched.blobs.get(href));
  const blob = window.fetchedBlobs.get(href);
  const bytes = new Uint8Array(await blob.slice(at, at + size).arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return {base64: btoa(text), size: blob.size};
}

// ---- driving the page --------------------------------------------------------

async function openTab(engine, url) {
  const tab = await launch(engine, browsers, work);
  try {
    await tab.goto(url);
    await tab.evaluate(watchPage);
  } catch (error) {
    await tab.close();
    throw error;
  }
  return tab;
}

async function waitForEnd(tab) {
  const started = Date.now();
  for (;;) {
    const end = await tab.read(pageEnd);
    if (kEndStates.includes(end.state)) return end;
    assert.ok(Date.now() - started < kRunTimeoutMs, 'the run did not end');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Gives the page the volume, waits for the run's end: what the page says,
// how long it took, the browser's peak memory and the page's longest pause.
async function runVolume(tab, name) {
  await tab.evaluate(resetPauses);
  const memory = sampleTree(tab.rootPid);
  const started = Date.now();
  await tab.upload('#volume-input', volumes[name]);
  let end;
  try {
    end = await waitForEnd(tab);
  } finally {
    memory.stop();
  }
  const watched = await tab.read(watchedFigures);
  return {...end, tookMs: Date.now() - started, peakMiB: Math.round(memory.peakMiB), ...watched};
}

// The bytes of a Blob URL of the page, read in pieces.
async function blobBytes(tab, href) {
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

// The page shows what the Linux program printed and wrote for this volume:
// `probeNames` are the bitmaps whose pixels are read back (all when absent);
// `pagesAtMost` pages of figures are read (and then only as many bitmaps);
// a run stopped at the page's budget (`cut`) shows the beginning of it.
async function assertShowsLinuxRun(tab, linux, {probeNames, pagesAtMost = Infinity, cut = false} = {}) {
  const probes = {};
  for (const [name, bytes] of linux.files) {
    if (isComplete(bytes) && (!probeNames || probeNames.includes(name))) probes[name] = pixelProbes(bytes);
  }
  const shown = await tab.evaluate(readPage, probes, pagesAtMost === Infinity ? 1e9 : pagesAtMost);
  const stdout = linux.stdout.toString('latin1');
  // The whole output, as the page saves it, and as much as it shows.
  assert.equal(shown.listingName, `${savedBase(shown.fileName)}-listing.txt`);
  const saved = (await blobBytes(tab, shown.listingHref)).toString('latin1');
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

// The zip's members as Python's zipfile reads them (each checked against its
// CRC): name -> digest of the bytes.
function zipMembers(file) {
  const script = 'import hashlib, json, sys, zipfile\n' +
                 'archive = zipfile.ZipFile(sys.argv[1])\n' +
                 'print(json.dumps([[m.filename, hashlib.sha256(archive.read(m)).hexdigest()] ' +
                 'for m in archive.infolist()]))\n';
  const read = spawnSync(python, ['-c', script, file], {encoding: 'utf8', maxBuffer: 1 << 28});
  assert.equal(read.status, 0, read.stderr);
  return JSON.parse(read.stdout);
}

// Clicks the zip's button and waits for the file the page saves: it holds
// the Linux program's bitmaps (the first `count` of them), by name and digest.
async function assertZipIsLinuxFiles(tab, linux, count = linux.names.length) {
  const saved = await tab.evaluate(async () => {
    const before = window.watched.saved.length;
    document.getElementById('download-all').click();
    for (let waited = 0; window.watched.saved.length === before && waited < 240000; waited += 20) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return {...window.watched.saved[window.watched.saved.length - 1], fileName: current.file.name};
  });
  assert.ok(saved.href, 'the page saved no zip');
  assert.equal(saved.name, `${savedBase(saved.fileName)}-bitmaps.zip`);
  const file = path.join(work, `zip-${Date.now()}.zip`);
  fs.writeFileSync(file, await blobBytes(tab, saved.href));
  assert.deepEqual(zipMembers(file), linux.names.slice(0, count).map((name) => [name, linux.digests.get(name)]));
  fs.rmSync(file);
}

// The report's location: a real one (never 00000000) where the worker says
// the engine tells it, and otherwise the page says in words that the number
// printed is none, and where to get it.
async function assertReportLocation(tab, engine, report) {
  const seen = await tab.read(() => {
    const words = document.getElementById('report-location');
    return {known: current.locationKnown, shown: !words.hidden && !words.previousElementSibling.hidden,
            words: words.textContent};
  });
  const printed = / at ([0-9A-F]{8})\.\n/.exec(report)[1];
  recordFigure(`${engine}: the report's location ${printed}, ${seen.known ? 'told' : 'not told'} by the engine`);
  assert.equal(seen.known, printed !== '00000000', `the report says ${printed}; locationKnown ${seen.known}`);
  assert.equal(seen.shown, !seen.known, 'the words on the location shown where it is not known');
  if (seen.known) {
    assert.equal(seen.words, '');
  } else {
    assert.equal(seen.words, 'This browser does not tell where in the program the check was made: the 00000000 ' +
                             'in the report is not a real location. To quote the report with its location, run ' +
                             'the volume in another browser or with the console program celdump, which print ' +
                             'the real one.');
  }
}

// Every link within the page leads to something there: no way back to a
// listing line that is not shown. (A listing line leads to its picture's
// cels on whichever page of figures they are: the page shows that page.)
async function assertNoLinkToNothing(tab, when) {
  const dangling = await tab.read(() => [...document.querySelectorAll('a[href^="#"]')]
      .filter((link) => !document.getElementById(decodeURIComponent(link.hash.slice(1))) &&
                        !(link.classList.contains('picture-line') &&
                          current.pictureFirst.has(link.hash.slice('#picture-'.length))))
      .map((link) => `${link.textContent} (${link.getAttribute('href')})`));
  assert.deepEqual(dangling, [], `links to nothing ${when}`);
}

// The digest of the last bitmap the page kept, read back from its Blob, and
// its name.
function lastBitmapRead() {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const bitmap = current.bitmaps[current.bitmaps.length - 1];
  return bitmapBlob(bitmap).arrayBuffer().then(async (bytes) => ({
    name: bitmap.name, length: bytes.byteLength, sha256: hex(await crypto.subtle.digest('SHA-256', bytes)),
  }));
}

// Every request the page made is for a file of its own folder, or a Blob or
// data URL it made itself; no script error.
function assertOwnFilesOnly(run, folderUrl) {
  for (const url of run.fetched) {
    const own = url.startsWith(folderUrl) && !url.slice(folderUrl.length).includes('/');
    assert.ok(own || url.startsWith('blob:') || url.startsWith('data:'), `the page fetched ${url}`);
  }
  assert.deepEqual(run.errors, []);
  assert.deepEqual(run.refused, [], 'what the page does, its policy allows');
}

function recordFigure(line) {
  console.log(`figure: ${line}`);
  fs.appendFileSync(path.join(artefacts, 'figures.txt'), line + '\n');
}

function figuresText(run) {
  return `${run.tookMs} ms from choosing to the end, browser's processes at most ${run.peakMiB} MiB, ` +
         `the page's longest pause ${run.longestPauseMs} ms` +
         (run.longTasks.length ? ` (tasks over 50 ms: ${run.longTasks.length}, longest ${Math.max(...run.longTasks)} ms)` : '');
}

function entries(linux) {
  return linux.stdout.toString('latin1').split('\r\n').length - 1;
}

// What the page says at the end of a run with status 0 on the file
// `fileName` of `size` bytes, by the README's check: the last listing line's
// offset, 13 and its packed size should make the file's size; where they do
// not, the warning says what the file is first (`kind`: the file's end is
// far, a little or not at all before the entries' end), then what the
// program did.
function expectedDone(linux, size, fileName) {
  const lines = linux.stdout.toString('latin1').split('\r\n').filter((line) => line !== '');
  const [offset, packed] = lines[lines.length - 1].split(/ : | -> /).map((field) => parseInt(field, 16));
  const end = offset + 13 + packed;
  const grouped = (number) => number.toLocaleString('en-US');
  const quoted = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const named = `${quoted(fileName)} \\([\\d.,]+ (bytes|KiB|MiB)\\)`;
  const told = `${grouped(lines.length)} ${lines.length === 1 ? 'entry' : 'entries'} listed, ` +
               `${grouped(linux.names.length)} bitmaps? written in (under 0\\.1|\\d+\\.\\d) s\\.`;
  if (end === size) return new RegExp(`^Done with ${named}: ${told}$`);
  const said = end > 2 * size ?
    `is far too small for a resource volume: read as one, its entries would reach byte ${grouped(end)}, more than ` +
    `${grouped(Math.floor(end / size))} times its size\\. It is most likely another kind of file, or only a small ` +
    'part of a volume\\.' :
    end > size ?
    `is cut short: its last entry should end at byte ${grouped(end)}, and the file ends ${grouped(end - size)} ` +
    `bytes? before that, at byte ${grouped(size)}\\. Or it is not a resource volume\\.` :
    `has ${size - end} bytes? after the end of its last entry \\(byte ${grouped(end)} of ${grouped(size)}\\), too ` +
    'few for another entry: stray bytes, or a volume cut inside the header of its next entry\\.';
  return new RegExp(`^Not a whole volume: ${named} ${said} The program ended normally all the same \\(status 0\\): ` +
                    `${told}$`);
}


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

// The first words of a README cell, as the page begins its sentence.
function opening(cell) {
  const words = cell.split(/[(:;]/)[0].trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

async function assertNoAxeViolation(tab, when) {
  assert.deepEqual(await axeViolations(tab, nodeModules), [], `axe-core ${when}`);
}

const isDownload = (focus) => focus.tag === 'a' && /^Download [0-9A-F]{8}_[0-9A-F]{2,}\.bmp$/.test(focus.name);

// Tab reaches the chooser, the listing, each picture's line, the zip, each
// group's way back and each download; Enter goes from a line to its group
// and back.
async function assertKeyboardOnAFinishedRun(tab, linux) {
  const order = await tabOrder(tab);
  const text = order.map(focusText).join('\n');
  const pictures = [...new Set(linux.names.map((name) => name.slice(0, 8)))];
  const at = (wanted) => order.findIndex(wanted);
  const chooser = at((focus) => focus.id === 'volume-input');
  const listing = at((focus) => focus.id === 'listing');
  const zip = at((focus) => focus.id === 'download-all');
  assert.ok(chooser >= 0 && listing > chooser && zip > listing, `Tab reaches the chooser, listing, zip:\n${text}`);
  const lineLinks = order.filter((focus) => focus.tag === 'a' && /: a picture, go to its cels$/.test(focus.name));
  assert.equal(lineLinks.length, 0, `the listing is one stop of the Tab key:\n${text}`);
  const backLinks = order.filter((focus) => /^Back to entry [0-9A-F]{8} in the listing$/.test(focus.name));
  assert.equal(backLinks.length, pictures.length, `one way back per picture:\n${text}`);
  assert.deepEqual(order.filter(isDownload).map((focus) => focus.name), linux.names.map((name) => `Download ${name}`),
                   `every download, named by its file, in order:\n${text}`);
  assert.ok(order.indexOf(order.find(isDownload)) > zip, 'the zip comes before the cels');

  // In the listing, the arrow keys go from each picture's line to the next.
  const entryOf = (picture) => (parseInt(picture, 16) - 13).toString(16).toUpperCase().padStart(8, '0');
  await focusTop(tab);
  assert.ok(await tabTo(tab, (focus) => focus.id === 'listing'), 'Tab reaches the listing');
  const lines = [];
  for (let step = 0; step <= pictures.length; ++step) {
    await tab.press('ArrowDown');
    lines.push((await currentFocus(tab)).id);
  }
  assert.deepEqual(lines, [...pictures.map((picture) => `entry-${entryOf(picture)}`), `entry-${entryOf(pictures.at(-1))}`],
                   'ArrowDown goes from line to line and stays on the last');
  await tab.press('Home');
  assert.equal((await currentFocus(tab)).id, `entry-${entryOf(pictures[0])}`);
  await tab.press('End');
  const payload = pictures[pictures.length - 1];
  const entry = entryOf(payload);
  assert.equal((await currentFocus(tab)).id, `entry-${entry}`);
  await tab.press('Enter');
  let focus = await currentFocus(tab);
  assert.equal(focus && focus.id, `picture-${payload}`, `Enter on the line goes to its group: ${focusText(focus)}`);
  const back = (next) => next.name === `Back to entry ${entry} in the listing`;
  assert.ok(await tabTo(tab, back, 3), 'the way back is the group\'s first stop');
  const firstCel = await tabTo(tab, isDownload, 10);
  assert.equal(firstCel && firstCel.name, `Download ${linux.names.find((name) => name.startsWith(payload))}`);
  assert.ok(await tabTo(tab, back, 10, 'Shift+Tab'), 'Shift+Tab goes back to the way back');
  await tab.press('Enter');
  focus = await currentFocus(tab);
  assert.equal(focus && focus.id, `entry-${entry}`, `Enter on the way back goes to the line: ${focusText(focus)}`);
}

// Presses `keys` on the button that has the focus. Firefox, driven over
// WebDriver BiDi, delivers the key's events but not a button's activation
// (a person's Enter does activate it): there the test checks the events came
// to the button, then activates it as the key would.
async function pressOnButton(engine, tab, keys) {
  if (engine !== 'firefox') {
    await tab.press(keys);
    return;
  }
  await tab.evaluate(() => {
    window.keysOnButton = [];
    document.activeElement.addEventListener('keyup', (event) => window.keysOnButton.push(event.key), {once: true});
  });
  await tab.press(keys);
  const seen = await tab.evaluate(() => window.keysOnButton);
  assert.deepEqual(seen, [keys], 'the key came to the button');
  await tab.evaluate(() => document.activeElement.click());
}

// Gives the page a volume and waits until it runs with a few cels shown.
async function startRun(tab, name) {
  await tab.upload('#volume-input', volumes[name]);
  for (const started = Date.now(); ; await new Promise((resolve) => setTimeout(resolve, 20))) {
    const seen = await tab.evaluate(() => ({state: document.body.dataset.state,
                                            figures: document.querySelectorAll('#cels figure').length}));
    if (seen.state === 'running' && seen.figures >= 3) return;
    assert.ok(kEndStates.includes(seen.state) === false || Date.now() - started < 2000,
              `the run ended before it was looked at: ${JSON.stringify(seen)}`);
    assert.ok(Date.now() - started < kRunTimeoutMs, 'the run did not start');
  }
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
  makeVolume('sample', 'sample volume.dat', makeSampleVolume);
  // The sample volume cut inside the last cel of its second picture.
  const sample = fs.readFileSync(volumes.sample);
  volumes.damaged = path.join(work, 'volumes', 'damaged.vol');
  fs.writeFileSync(volumes.damaged, sample.subarray(0, sample.length - 30 - 40));
  // The sample cut inside its last entry (a plain one), and with bytes after
  // its end; a file that is no volume: a small PNG picture.
  volumes.cutPlain = path.join(work, 'volumes', 'cut-plain.vol');
  fs.writeFileSync(volumes.cutPlain, sample.subarray(0, sample.length - 5));
  volumes.strayBytes = path.join(work, 'volumes', 'stray-bytes.vol');
  fs.writeFileSync(volumes.strayBytes, Buffer.concat([sample, Buffer.from('celdu')]));
  volumes.foreign = path.join(work, 'volumes', 'picture.png');
  fs.writeFileSync(volumes.foreign, Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108000000003a7e9b55' +
                                                '0000000a4944415408d763f80f00000101000518d84e0000000049454e44ae426082',
                                                'hex'));
  makeVolume('mixed', 'mixed', makeBenchVolume, 'pictures', '3', '16x16,1x1,301x2,2x301');
  makeVolume('large', 'large.vol', makeBenchVolume, 'pictures', '400', '512x512');
  makeVolume('largeCel', 'large-cel.vol', makeBenchVolume, 'cels', '4097x4097');
  // Hostile volumes: a few bytes that ask for many cels, read again and again
  // from one cel record; and megabytes of zeros, an entry every 13 bytes.
  makeVolume('asks65535', 'asks-65535.vol', makeBenchVolume, 'asking', '1', '65535', '64x64');
  makeVolume('asks65535x15', 'asks-65535x15.vol', makeBenchVolume, 'asking', '15', '65535', '64x64');
  makeVolume('asks10000', 'asks-10000.vol', makeBenchVolume, 'asking', '1', '10000', '16x16');
  makeVolume('zeros', 'zeros.vol', makeBenchVolume, 'zeros', String(64 << 20));
  // Hostile to the budget: one cel of 314 MB of pixels (a sparse file), and
  // 260,000 pictures of one pixel, each bitmap with a colour table of its own
  // (281 MB of bitmaps from a volume of 27 MB).
  makeVolume('hugeCel', 'cel-65535x4800.vol', makeBenchVolume, 'blank', '65535x4800');
  makeVolume('palettes', 'palettes.vol', makeBenchVolume, 'palettes', '260000', '1x1');
  // Many small cels: a run long enough to be looked at while it goes, and stopped.
  // (100,000 cels, 165 MB of bitmaps: some seconds in the program alone.)
  makeVolume('manyCels', 'many-cels.vol', makeBenchVolume, 'pictures', '20000', '24x24,24x24,24x24,24x24,24x24');
  makeVolume('manyCelsAgain', 'many-cels-again.vol', makeBenchVolume, 'pictures', '20000', '24x24,24x24,24x24,24x24,24x24');
  served = await serveFolder(pageDir);
  server = served.server;
});

after(() => {
  if (server) server.close();
  // A browser's last helper processes may still be writing its cache.
  if (work) fs.rmSync(work, {recursive: true, force: true, maxRetries: 10, retryDelay: 200});
});

for (const engine of engines) {
  describe(engine, () => {
    test('served page: volumes one after another, each shown as the Linux program made it', async () => {
      const sample = linuxRun('sample');
      const damaged = linuxRun('damaged');
      const mixed = linuxRun('mixed');
      // What the volumes are made to show.
      assert.equal(sample.status, 0);
      assert.equal(sample.files.size, 5);
      assert.equal(damaged.status, 1);
      assert.match(damaged.stdout.toString('latin1'), /\nRead beyond end of file\.\r\n$/);
      assert.ok([...damaged.files.values()].some((bytes) => !isComplete(bytes)),
                'the damaged volume leaves a bitmap incomplete');

      served.requests.length = 0;
      const tab = await openTab(engine, served.url);
      try {
        let run = await runVolume(tab, 'sample');
        assert.equal(run.state, 'done', run.status);
        assert.equal(run.source, 'file', 'the volume is read from the File');
        assert.match(run.status,
                     /^Done with sample volume\.dat \(7\.2 KiB\): 5 entries listed, 5 bitmaps written in (under 0\.1|\d+\.\d) s\.$/);
        await assertShowsLinuxRun(tab, sample);
        await tab.screenshot(path.join(artefacts, `sample-page-${engine}.png`));
        await assertZipIsLinuxFiles(tab, sample);

        // A run that ends with the report: it and the bitmaps before it.
        run = await runVolume(tab, 'damaged');
        assert.equal(run.state, 'failed', run.status);
        const listed = damaged.stdout.toString('latin1').split('\r\n').length - 2;
        const incomplete = [...damaged.files.values()].filter((bytes) => !isComplete(bytes));
        assert.equal(run.status, `Failed on damaged.vol (7.1 KiB): Read beyond end of file. ${listed} entries listed, ` +
                                 `${damaged.files.size} bitmaps written (${incomplete.length} cut short). ` +
                                 'What it means is below the report.');
        assert.equal(run.alert, run.status, 'a run that ends with the report is announced as an alert');
        const shown = await assertShowsLinuxRun(tab, damaged);
        assert.match(shown.report,
                     /^Exception EInOutError in module celdump at [0-9A-F]{8}\.\nRead beyond end of file\.\r\n$/);
        await assertReportLocation(tab, engine, shown.report);
        await assertZipIsLinuxFiles(tab, damaged);

        // Another volume, other names: a fresh folder, nothing of the last run.
        run = await runVolume(tab, 'mixed');
        assert.equal(run.state, 'done', run.status);
        await assertShowsLinuxRun(tab, mixed);

        // Files the program lists to their end with status 0 although their
        // entries do not make the file: the page says so, and shows the
        // program's output as it is.
        for (const name of ['cutPlain', 'foreign', 'strayBytes']) {
          const linux = linuxRun(name);
          assert.equal(linux.status, 0, name);
          run = await runVolume(tab, name);
          assert.equal(run.state, 'done', run.status);
          assert.match(run.status, expectedDone(linux, fs.statSync(volumes[name]).size, path.basename(volumes[name])),
                       name);
          await assertShowsLinuxRun(tab, linux);
        }

        // The same file chosen again runs again.
        await tab.evaluate(() => {
          window.runBefore = current;
        });
        await tab.upload('#volume-input', volumes.strayBytes);
        for (const started = Date.now(); ; await new Promise((resolve) => setTimeout(resolve, 50))) {
          const again = await tab.read(() => current !== window.runBefore && isOver(current));
          if (again) break;
          assert.ok(Date.now() - started < 10000, 'choosing the same file again started no run');
        }
        assert.match((await waitForEnd(tab)).status, expectedDone(linuxRun('strayBytes'), fs.statSync(volumes.strayBytes).size,
                                                                  path.basename(volumes.strayBytes)));

        // The sample volume that comes with the page, run by its button.
        await tab.evaluate(() => document.getElementById('run-sample').click());
        assert.match((await waitForEnd(tab)).status,
                     /^Done with the sample volume \(7\.2 KiB\): 5 entries listed, 5 bitmaps written in /);
        await assertShowsLinuxRun(tab, sample);

        // A volume dropped on the page.
        const bytes = fs.readFileSync(volumes.sample).toString('base64');
        await tab.evaluate((bytes) => {
          const transfer = new DataTransfer();
          const data = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
          transfer.items.add(new File([data], 'dropped.bin'));
          document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
        }, bytes);
        const end = await waitForEnd(tab);
        assert.equal(end.state, 'done', end.status);
        await assertShowsLinuxRun(tab, sample);
        assertOwnFilesOnly(await tab.evaluate(watchedFigures), served.url);
        const own = ['/', ...pageFiles.map((name) => `/${name}`)];
        for (const url of served.requests) {
          assert.ok(own.includes(url.replace(/\?.*$/, '')), `the page asked the server for ${url}`);
        }
        assert.deepEqual(fs.readdirSync(pageDir).sort(), [...pageFiles].sort(), 'the page\'s folder is its list');
        // The policy holds: a script of the page may not fetch, not even from
        // its own server, nor load an image from it.
        const refused = await tab.evaluate(async (url) => {
          const fetched = await fetch(url + 'fflate-LICENSE.txt').then(() => 'fetched', () => 'refused');
          const image = await new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve('loaded');
            img.onerror = () => resolve('refused');
            img.src = url + 'no-such-image.png';
          });
          return {fetched, image, seen: window.watched.refused.length};
        }, served.url);
        assert.deepEqual(refused, {fetched: 'refused', image: 'refused', seen: 2});
        assert.ok(!served.requests.includes('/fflate-LICENSE.txt') && !served.requests.includes('/no-such-image.png'),
                  `the server saw ${served.requests}`);
      } finally {
        await tab.close();
      }
    });

    test('page opened from disk: the worker starts, the bitmaps show', async () => {
      const sample = linuxRun('sample');
      const mixed = linuxRun('mixed');
      const folderUrl = pathToFileURL(diskPageDir).href + '/';
      const tab = await openTab(engine, folderUrl + 'index.html');
      try {
        for (const [name, linux] of [['sample', sample], ['mixed', mixed]]) {
          const run = await runVolume(tab, name);
          assert.equal(run.state, 'done', run.status);
          // WebKit's worker may not read a File on a page from disk: the
          // page reads it and hands the bytes over.
          assert.equal(run.source, engine === 'webkit' ? 'bytes' : 'file');
          await assertShowsLinuxRun(tab, linux);
          await assertZipIsLinuxFiles(tab, linux);
          await assertNoAxeViolation(tab, `after a run from disk on ${name}`);
        }
        // The sample that comes with the page, from disk too (its bytes are
        // in a script of the folder: nothing is fetched).
        await tab.evaluate(() => document.getElementById('run-sample').click());
        const end = await waitForEnd(tab);
        assert.equal(end.state, 'done', end.status);
        await assertShowsLinuxRun(tab, sample);
        assertOwnFilesOnly(await tab.evaluate(watchedFigures), folderUrl);
      } finally {
        await tab.close();
      }
    });

    test('a volume of 100 MiB: progress while it runs, then every bitmap', async () => {
      const volumeSize = fs.statSync(volumes.large).size;
      assert.ok(volumeSize >= 100 * 1024 * 1024);
      const linux = linuxRun('large');
      assert.equal(linux.status, 0);
      const tab = await openTab(engine, served.url);
      try {
        const run = await runVolume(tab, 'large');
        assert.equal(run.state, 'done', run.status);
        // Progress: the share of the volume and the cels so far, going
        // forward, announced at most every 2 s.
        const counts = run.statusSeen
            .map((seen) => ({at: seen.at,
                             match: /^Running on large\.vol \(100\.4 MiB\): (\d+)% of it read, (\d+) bitmaps? so far…$/
                                 .exec(seen.text)}))
            .filter((seen) => seen.match)
            .map((seen) => ({at: seen.at, share: Number(seen.match[1]), cels: Number(seen.match[2])}));
        assert.ok(counts.length > 0 && counts.every((seen) => seen.share < 100 && seen.cels < linux.names.length),
                  `progress said while it ran: ${JSON.stringify(run.statusSeen.slice(0, 20))}`);
        assert.ok(run.progressSeen.some((value) => value > 0 && value < 1),
                  `the bar showed how far it got: ${JSON.stringify(run.progressSeen)}`);
        for (let at = 1; at < run.progressSeen.length; ++at) {
          assert.ok(run.progressSeen[at] >= run.progressSeen[at - 1], `the bar goes forward: ${run.progressSeen}`);
        }
        for (let at = 1; at < counts.length; ++at) {
          assert.ok(counts[at].share >= counts[at - 1].share && counts[at].cels >= counts[at - 1].cels,
                    `progress goes forward: ${JSON.stringify(counts)}`);
          assert.ok(counts[at].at - counts[at - 1].at >= 1900, `announced at most every 2 s: ${JSON.stringify(counts)}`);
        }
        const names = linux.names;
        await assertShowsLinuxRun(tab, linux, {probeNames: [names[0], names[names.length >> 1], names[names.length - 1]]});
        const zipStarted = Date.now();
        await assertZipIsLinuxFiles(tab, linux);
        recordFigure(`${engine}: 100 MiB volume (${volumeSize} bytes, ${entries(linux)} entries, ` +
                     `${linux.names.length} bitmaps): ${figuresText(run)} (${run.status.match(/[\d.]+ s/)[0]} ` +
                     `in the program), ${counts.length} progress updates; zip and its check ${Date.now() - zipStarted} ms`);
        assert.ok(run.longestPauseMs < kPauseBoundMs, `the page paused ${run.longestPauseMs} ms`);
        assertOwnFilesOnly(run, served.url);
      } finally {
        await tab.close();
      }
    });

    test('a cel of 4097 x 4097 (larger than the pixel buffer)', async () => {
      const linux = linuxRun('largeCel');
      assert.equal(linux.status, 0);
      assert.equal(linux.files.size, 1);
      const tab = await openTab(engine, served.url);
      try {
        const run = await runVolume(tab, 'largeCel');
        assert.equal(run.state, 'done', run.status);
        await assertShowsLinuxRun(tab, linux);
        recordFigure(`${engine}: 4097 x 4097 cel: ${figuresText(run)}`);
        assertOwnFilesOnly(run, served.url);
      } finally {
        await tab.close();
      }
    });

    test('keyboard and screen reader: axe-core before, during, after a run, a failure and a stop; Tab ' +
         'reaches everything; Stop ends the worker', async () => {
      const sample = linuxRun('sample');
      const many = linuxRun('manyCelsAgain', 50);
      const tab = await openTab(engine, served.url);
      try {
        await assertNoAxeViolation(tab, 'before a run');
        const first = await tabOrder(tab, 3);
        assert.equal(first[0] && first[0].id, 'volume-input', `the file chooser first: ${first.map(focusText)}`);

        let run = await runVolume(tab, 'sample');
        assert.equal(run.state, 'done', run.status);
        assert.equal(run.busy, 'false');
        await assertNoAxeViolation(tab, 'after a run');
        await assertKeyboardOnAFinishedRun(tab, sample);

        // The report explained in the README's words.
        run = await runVolume(tab, 'damaged');
        assert.equal(run.state, 'failed', run.status);
        const explained = await tab.evaluate(() => ({meaning: document.getElementById('report-meaning').textContent,
                                                     todo: document.getElementById('report-todo').textContent}));
        const row = readmeRow('Read beyond end of file');
        assert.ok(explained.meaning.startsWith(opening(row.meaning)), `${explained.meaning}\nis the README's\n${row.meaning}`);
        assert.equal(explained.todo, opening(row.todo) + '.');
        await assertNoAxeViolation(tab, 'after a run that failed');

        // During a run.
        await startRun(tab, 'manyCels');
        const during = await tab.evaluate(pageEnd);
        assert.equal(during.busy, 'true', 'aria-busy while it runs');
        await assertNoAxeViolation(tab, 'during a run');

        // Another, stopped from the keyboard.
        await tab.evaluate(() => {
          window.alertsSeen = [];
          const alert = document.getElementById('stopped');
          new MutationObserver(() => window.alertsSeen.push(alert.textContent))
              .observe(alert, {childList: true, characterData: true, subtree: true});
        });
        await startRun(tab, 'manyCelsAgain');
        await focusTop(tab);
        const stop = await tabTo(tab, (focus) => focus.id === 'stop', 5);
        assert.ok(stop && stop.name === 'Stop', `Tab reaches Stop after the file chooser: ${JSON.stringify(await tab.evaluate(pageEnd))}`);
        await pressOnButton(engine, tab, 'Enter');
        const end = await waitForEnd(tab);
        assert.equal(end.state, 'stopped', end.status);
        assert.equal(end.busy, 'false');
        const match = new RegExp('^Stopped by you at (\\d+)% of many-cels-again\\.vol \\([\\d.]+ MiB\\): ' +
                                 '([\\d,]+) entr(?:y|ies) listed, ' +
                                 '([\\d,]+) bitmaps? written so far\\.' + kUnlistedText)
                          .exec(end.alert);
        assert.ok(match, `the stop said as an alert: ${JSON.stringify(end)}`);
        const written = Number(match[3].replace(/,/g, ''));
        assert.equal(end.celCount, `(${match[3]})`);
        await assertNoLinkToNothing(tab, 'after a stop');
        assert.ok(written < many.names.length && Number(match[1]) < 100, end.alert);
        // The worker has ended: nothing more comes. A redraw, as after any
        // message, tells the alert nothing new (each telling is said again).
        await tab.evaluate(() => draw(current));
        await new Promise((resolve) => setTimeout(resolve, 1500));
        assert.deepEqual(await tab.evaluate(pageEnd), end);
        assert.deepEqual(await tab.evaluate(() => window.alertsSeen), [end.alert]);
        // What was handed over before the stop is the Linux program's first bitmaps.
        const held = await tab.evaluate(async () => {
          const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
          return Promise.all(current.bitmaps.slice(0, 50).map(async (bitmap) =>
            [bitmap.name, hex(await crypto.subtle.digest('SHA-256', await bitmapBlob(bitmap).arrayBuffer()))]));
        });
        assert.deepEqual(held, many.names.slice(0, held.length).map((name) => [name, sha256(many.files.get(name))]));
        await assertNoAxeViolation(tab, 'after a stopped run');
        const after = await tabOrder(tab);
        assert.ok(!after.some((focus) => focus.id === 'stop'), 'no Stop once stopped');
        assert.ok(after.some((focus) => focus.id === 'download-all'), 'the zip of what was written');

        assertOwnFilesOnly(await tab.evaluate(watchedFigures), served.url);
      } finally {
        await tab.close();
      }
    });

    test('the page at 390 px: no sideways scroll in any state; at a run\'s end no link to nothing', async () => {
      const sample = linuxRun('sample');
      const tab = await openTab(engine, served.url);
      // The page in its state now: nothing wider than the screen, no blank
      // band above an alert, figures that keep their room before their
      // preview; a screenshot of it.
      const assertNarrow = async (when, on = tab) => {
        const seen = await on.read(narrowLayout);
        assert.ok(seen.width <= 390 && seen.width >= 300, `the page is ${seen.width} px wide`);
        assert.deepEqual(seen.wide, [], `wider than the screen ${when}`);
        if (seen.alert) assert.equal(seen.statusHeight, 0, `a band above the alert ${when}`);
        assert.deepEqual(seen.flatFigures, [], `figures without height before their preview ${when}`);
        await on.screenshot(path.join(artefacts, `narrow-${engine}-${when.replace(/\W+/g, '-')}.png`));
        return seen;
      };
      try {
        await tab.resize(390, 844);
        await assertNarrow('before a run');
        let run = await runVolume(tab, 'sample');
        assert.equal(run.state, 'done', run.status);
        await assertShowsLinuxRun(tab, sample);
        await assertNarrow('after the sample');
        run = await runVolume(tab, 'damaged');
        assert.equal(run.state, 'failed', run.status);
        const failed = await assertNarrow('with the report');
        assert.ok(failed.explanationStacked, 'the explanation\'s pairs stack');
        run = await runVolume(tab, 'foreign');
        assert.equal(run.state, 'done', run.status);
        await assertNarrow('on a foreign file');

        // Stopped with more than one page of figures: a pager above and below.
        await startRun(tab, 'manyCels');
        await tab.evaluate(() => document.getElementById('stop').click());
        run = await waitForEnd(tab);
        assert.equal(run.state, 'stopped', run.status);
        const stopped = await assertNarrow('stopped');
        await assertNoLinkToNothing(tab, 'after a stop');
        if (stopped.bitmaps > 100) assert.deepEqual(stopped.pagers, [true, true], 'the pager above and below');

        // A zip that fails (the Blobs cannot be read) says so beside its
        // button; the run's end stays as it was.
        const zip = await tab.evaluate(async () => {
          const read = Blob.prototype.arrayBuffer;
          Blob.prototype.arrayBuffer = () => Promise.reject(new Error('the Blob could not be read'));
          try {
            document.getElementById('download-all').click();
            const said = document.getElementById('zip-failed');
            for (let waited = 0; said.textContent === '' && waited < 20000; waited += 20) {
              await new Promise((resolve) => setTimeout(resolve, 20));
            }
            return said.textContent;
          } finally {
            Blob.prototype.arrayBuffer = read;
          }
        });
        assert.equal(zip, 'The zip could not be made: the Blob could not be read. The bitmaps are still here, each ' +
                          'with its own download.');
        const after = await tab.read(pageEnd);
        assert.deepEqual({state: after.state, alert: after.alert}, {state: 'stopped', alert: run.alert},
                         'the run\'s end as it was');
        await assertNarrow('after a failed zip');
      } finally {
        await tab.close();
      }

      // At the budget of 1 MiB: stopped, with what fits: the bitmaps written
      // before it (the beginning of the Linux program's, byte for byte) and
      // the listing the program had printed (one picture asking for 65,535
      // cels, whose line the program still holds; 20,000 pictures, whose
      // first lines it has printed).
      const small = await openTab(engine, served.url + 'index.html?budget=1');
      try {
        await small.resize(390, 844);
        assert.equal(await small.read(() => document.getElementById('budget').textContent), 'at most 1 MiB');
        for (const {name, listed} of [{name: 'asks65535', listed: false}, {name: 'manyCels', listed: true}]) {
          const linux = linuxRun(name, 100);
          const run = await runVolume(small, name);
          assert.equal(run.state, 'overBudget', run.status);
          assert.match(run.status, /^Stopped: the program's output passed 1\.0 MiB/);
          const kept = Number(/[\d,]+/.exec(run.celCount)[0].replace(/,/g, ''));
          // How much of the volume the run covered: the entries listed, and
          // the bytes to the end of the last of them.
          const covered = /\. The run covered ([\d,]+) entr(?:y|ies) of \S+ \([\d.,]+ (?:bytes|KiB|MiB)\), its first ([\d,]+) bytes/
              .exec(run.status);
          assert.equal(!covered, /\. The run stopped before the program had printed the first line of the listing/
              .test(run.status), run.status);
          const entries = covered ? Number(covered[1].replace(/,/g, '')) : 0;
          recordFigure(`${engine}: ${name} at a budget of 1 MiB: ${kept} bitmaps and ${entries} listing lines kept`);
          assert.ok(kept > 0 && kept < linux.names.length, `${name}: ${kept} bitmaps kept`);
          assert.equal(entries > 0, listed, `${name}: ${entries} listing lines kept`);
          await assertShowsLinuxRun(small, linux, {pagesAtMost: 1, cut: true});
          const shownLines = (await small.read(() => document.getElementById('listing').textContent)).split('\n');
          assert.equal(shownLines.length - 1, entries, `${name}: the lines shown are the lines counted`);
          if (covered) {
            const [offset, packed] = shownLines[shownLines.length - 2].split(/ : | -> /).map((field) => parseInt(field, 16));
            assert.equal(Number(covered[2].replace(/,/g, '')), offset + 13 + packed, `${name}: the bytes covered`);
          }
          // Under the alert, where the rest is: the programs, each a link into
          // the README beside the page.
          const help = await small.read(() => {
            const words = document.getElementById('end-help');
            return {hidden: words.hidden, links: [...words.querySelectorAll('a')].map((link) =>
              ({text: link.textContent, href: link.getAttribute('href'), target: link.target}))};
          });
          assert.equal(help.hidden, false);
          assert.deepEqual(help.links.map((link) => link.text), ['the npm package', 'celdump.exe', 'the Debian package']);
          assert.ok(help.links.every((link) => /^README\.html#[a-z-]+$/.test(link.href) && link.target === '_blank'),
                    JSON.stringify(help.links));
          const last = await small.evaluate(lastBitmapRead);
          assert.equal(last.name, linux.names[kept - 1]);
          assert.equal(last.sha256, linux.digests.get(last.name), `${last.name}, the last bitmap kept`);
          await assertNarrow(`at the budget, ${name}`, small);
          await assertNoLinkToNothing(small, `at the budget, ${name}`);
        }
      } finally {
        await small.close();
      }
    });

    // Each ends with the tab alive and the browser's memory bounded; what the
    // page keeps of a run that asks for too much ends at the budget.
    test('hostile volumes: many cels from a few bytes, megabytes of zeros, one huge cel, many palettes', async () => {
      // keep: how many of the Linux program's bitmaps are read back;
      // overBudget: the page stops at its budget (with `keep`, what it kept
      // is the beginning of the Linux program's output; `kept`, the least
      // and the most bitmaps it keeps); readBack: what it kept is read back, its last
      // bitmap ('last') or that and the zip of all ('all').
      const cases = [
        {name: 'asks10000', keep: Infinity, zip: true},
        {name: 'asks65535', keep: 100, overBudget: true, readBack: 'all'},
        {name: 'asks65535x15', overBudget: true},
        {name: 'zeros', keep: 0},
        {name: 'hugeCel', overBudget: true, kept: [0, 0]},
        // Each bitmap of one pixel (1,082 bytes) is kept with its colour
        // table (1,024 bytes) and the listing line of its picture (34 bytes),
        // up to the budget less what was being written when it stopped.
        {name: 'palettes', keep: 100, overBudget: true, readBack: 'last',
         kept: [Math.floor(((256 << 20) - 4096) / (1082 + 1024 + 34)), Math.floor((256 << 20) / (1082 + 1024))]},
      ];
      for (const hostile of cases) {
        const linux = hostile.keep === undefined ? null : linuxRun(hostile.name, hostile.keep);
        const tab = await openTab(engine, served.url);
        try {
          const run = await runVolume(tab, hostile.name);
          const alive = await tab.evaluate(() => document.getElementById('status').textContent ||
                                                 document.getElementById('warning').textContent ||
                                                 document.getElementById('stopped').textContent);
          assert.equal(alive, run.status, 'the tab answers after the run');
          recordFigure(`${engine}: hostile volume ${hostile.name} ` +
                       `(${fs.statSync(volumes[hostile.name]).size} bytes): ${run.state}, ${figuresText(run)}`);
          assert.ok(run.peakMiB < kMemoryBoundMiB, `${hostile.name}: the browser took ${run.peakMiB} MiB`);
          assert.ok(run.longestPauseMs < kPauseBoundMs, `${hostile.name}: the page paused ${run.longestPauseMs} ms`);
          if (hostile.overBudget) {
            assert.equal(run.state, 'overBudget', run.status);
            assert.match(run.status, new RegExp('^Stopped: the program\'s output passed 256\\.0 MiB, the most this ' +
                                                'page keeps in memory\\. The run (covered [\\d,]+ entr(y|ies) of ' +
                                                '\\S+ \\([\\d.,]+ (bytes|KiB|MiB)\\), its first [\\d,]+ bytes ' +
                                                '\\((under 1|\\d+)%\\)|stopped before the program had printed the ' +
                                                'first line of the listing of \\S+ \\([\\d.,]+ (bytes|KiB|MiB)\\)), ' +
                                                'with [\\d,]+ bitmaps? written' +
                                                '(, all shown below)?\\.' + kUnlistedText));
            await assertNoLinkToNothing(tab, `after ${hostile.name} passed the budget`);
            // What passed the budget is not kept: no bitmap cut short.
            const kept = Number(/[\d,]+/.exec(run.celCount)[0].replace(/,/g, ''));
            assert.equal(await tab.evaluate(() => current.bitmaps.filter((bitmap) => !bitmap.complete).length), 0,
                         `${hostile.name}: a bitmap cut short is kept`);
            recordFigure(`${engine}: ${hostile.name} at the budget: ${kept} bitmaps kept`);
            if (hostile.kept) {
              assert.ok(kept >= hostile.kept[0] && kept <= hostile.kept[1], `${hostile.name}: ${kept} bitmaps kept`);
            }
            if (!linux) continue;
            assert.ok(kept > 0 && kept < linux.names.length, `${kept} bitmaps kept`);
            await assertShowsLinuxRun(tab, linux, {pagesAtMost: 1, cut: true});
            if (!hostile.readBack) continue;
            // What the page kept at its budget can all be read again.
            const last = await tab.evaluate(lastBitmapRead);
            assert.equal(last.name, linux.names[kept - 1]);
            assert.equal(last.sha256, linux.digests.get(last.name), `${last.name}, the last bitmap kept`);
            if (hostile.readBack === 'last') continue;
            const zipStarted = Date.now();
            await assertZipIsLinuxFiles(tab, linux, kept);
            recordFigure(`${engine}: ${hostile.name} at the budget: ${kept} bitmaps read back, the last and the zip ` +
                         `(${Date.now() - zipStarted} ms)`);
            continue;
          }
          assert.equal(run.state, linux.status === 0 ? 'done' : 'failed', run.status);
          assert.equal(run.celCount, `(${linux.names.length.toLocaleString('en-US')})`);
          await assertShowsLinuxRun(tab, linux, {pagesAtMost: hostile.keep === Infinity ? Infinity : 1});
          if (hostile.zip) await assertZipIsLinuxFiles(tab, linux);
          assertOwnFilesOnly(run, served.url);
        } finally {
          await tab.close();
        }
      }
    });
  });
}
