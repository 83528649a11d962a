// The page's worker (build/wasm/page/celdump-worker.js: the module and
// web/worker.js) run under node, with what the page would send it, on volumes
// of our volume writer: its messages hold the Linux program's listing and
// bitmaps byte for byte, kept in memory (each batch the buffer the program
// wrote them into, handed over: transferred) or on disk (in a fake of the
// origin's private file system, testing/web/fake_private_files.mjs, that
// behaves as Chromium's or as Firefox's: each bitmap read back from a File
// taken when the worker said its file may be read, and read at the run's
// end); and at every budget what the page is handed never passes it: the run
// stops at the write that would pass it, with the text printed so far and
// the bitmaps that fit, and says which store it would have passed. A disk
// that fills before the budget does ends with the program's own "Disk full".
//
// Environment (tests/web/CMakeLists.txt): CELDUMP_PAGE_DIR,
// CELDUMP_LINUX_PROGRAM, CELDUMP_MAKE_BENCH_VOLUME.
'use strict';

import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {fakePrivateFiles, volumeFile} from '../../testing/web/fake_private_files.mjs';
import {runWorkerUnderNode} from '../../testing/web/worker_under_node.mjs';

const pageDir = process.env.CELDUMP_PAGE_DIR;
const workerCode = fs.readFileSync(path.join(pageDir, 'celdump-worker.js'), 'utf8');
// The name the program opens the volume by, as the worker gives it.
const kVolumeName = /const kVolumeName = '([^']+)';/.exec(workerCode)[1];
// What the worker counts in memory for each bitmap kept, beside its bytes,
// where those are in memory and where on disk (web/worker.js
// kBitmapInMemoryBytes, kBitmapOnDiskBytes).
const kRecordBytes = {memory: 2048, disk: 1024};
const kPixelRowsAt = 1078;
// The bitmap's fields the program writes last (picture/bitmap.cpp): the
// file's size, the width and the height, [at, size].
const kFieldsWrittenLast = [[2, 4], [18, 4], [22, 4]];
// The page's folder of runs, which the page makes before it offers a run a
// folder in it (web/page_store.js).
const kRunsFolder = 'celdump-runs';
// The program's standard output leaves in blocks of this many bytes.
const kOutputBlock = 128;
const kMiB = 1 << 20;

// The Linux program's listing, exit status and bitmaps (in the order it
// made them).
function linuxRun(volumePath) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'celdump-worker-'));
  fs.linkSync(volumePath, path.join(folder, kVolumeName));
  const run = spawnSync(process.env.CELDUMP_LINUX_PROGRAM, [], {cwd: folder, maxBuffer: 1 << 28});
  const names = fs.readdirSync(folder).filter((name) => name !== kVolumeName).sort();
  const bitmaps = new Map(names.map((name) => [name, fs.readFileSync(path.join(folder, name))]));
  fs.rmSync(folder, {recursive: true});
  return {listing: run.stdout, status: run.status, bitmaps};
}

function makeVolume(folder, name, ...kindAndSizes) {
  const file = path.join(folder, name);
  execFileSync(process.env.CELDUMP_MAKE_BENCH_VOLUME, [...kindAndSizes, file]);
  return file;
}

// A clock for the worker that goes on by `stepMs` each time it is read, so
// that its batches and files go by the count of its steps, not by how busy
// this machine is.
function steppingClock(stepMs) {
  let now = 0;
  return {now: () => (now += stepMs)};
}

// Runs the worker once on the volume at `volumePath`, as the page would:
// the File read by the worker itself (or, with `bytes`, the page's copy of
// its bytes handed over when it asks), with a memory `budget` and, with
// `disk`, a folder on disk of the fake ({files, full, quota, budget}). Its
// messages, each with the buffers it transferred, and what the page would
// have taken of the files the worker said may be read.
async function runWorker(volumePath, budget, {disk = null, bytes = false, clock = undefined} = {}) {
  const messages = [];
  const volume = bytes ? new Uint8Array(fs.readFileSync(volumePath)).buffer : volumeFile(fs, volumePath);
  let offered = null;
  if (disk) {
    const fake = fakePrivateFiles(disk);
    await (await fake.root.getDirectoryHandle(kRunsFolder, {create: true})).getDirectoryHandle('run', {create: true});
    offered = {storage: fake.storage, folder: 'run', budget: disk.budget, fake};
  }
  const runFolder = offered && (await offered.fake.root.getDirectoryHandle(kRunsFolder)).entries.get('run');
  let peakBefore = 0;
  await runWorkerUnderNode(workerCode, volume, budget, {
    disk: offered,
    clock,
    onMessage: (message, transfer) => {
      // The page takes a File of each file it may read, as the message comes.
      const taken = new Map((message.readable || []).map((name) => [name, runFolder.entries.get(name).takeFile()]));
      messages.push({message, transfer, taken});
    },
    beforeRun: () => {
      peakBefore = process.resourceUsage().maxRSS;
    },
  });
  // Anything posted after the end would show here.
  await new Promise((resolve) => setTimeout(resolve, 20));
  // How far the run took this process's peak memory beyond where it was, in
  // bytes.
  messages.peakGrowth = (process.resourceUsage().maxRSS - peakBefore) * 1024;
  // The files the worker opened in the run's folder.
  messages.folderFiles = runFolder ? runFolder.entries.size : 0;
  return messages;
}

// What the page was handed, with every check that holds at any budget: the
// text, the bitmaps in order with their bytes (each read, at the end, from
// where the page would have it), and what the page keeps in each store.
function handedOver(messages, linux, {cutShort = 0} = {}) {
  const types = messages.map(({message}) => message.type);
  const end = types.findIndex((type) => ['done', 'overBudget', 'failed'].includes(type));
  assert.notEqual(end, -1, 'the run has no end: ' + types.join(' '));
  assert.equal(end, types.length - 1, 'messages after the end: ' + types.join(' '));
  assert.notEqual(types[end], 'failed', JSON.stringify(messages[end].message));
  const started = messages.find(({message}) => message.type === 'started');
  const text = [];
  const bitmaps = [];
  const kept = {memory: 0, disk: 0};
  // On disk, the bitmaps whose file the page may not read yet; the files it
  // took Files of.
  let unread = [];
  const files = new Set();
  for (const {message, transfer, taken} of messages) {
    if (message.type !== 'output') continue;
    text.push(Buffer.from(message.text));
    kept.memory += message.text.length;
    if (message.bitmapBytes) {
      // The bytes the program wrote, handed over in the buffer they were
      // written into: a view of its start, the buffer transferred.
      assert.equal(message.bitmapBytes.byteOffset, 0);
      assert.ok(transfer.includes(message.bitmapBytes.buffer), 'the batch was not transferred');
    }
    let offset = 0;
    for (const item of message.bitmaps) {
      kept.memory += kRecordBytes[item.segment === null ? 'memory' : 'disk'];
      if (item.segment === null) {
        assert.equal(item.offset, offset, item.name);
        offset += item.length;
        kept.memory += item.length;
        unread.push({item, bytes: Buffer.from(message.bitmapBytes.subarray(item.offset, item.offset + item.length))});
      } else {
        assert.equal(started.message.store, 'disk', `${item.name} is on disk in a run in memory`);
        kept.disk += item.length;
        unread.push({item});
      }
    }
    assert.equal(offset, message.bitmapBytes ? message.bitmapBytes.length : 0);
    for (const name of taken.keys()) files.add(name);
    // Each bitmap joins the page's once its file may be read, with the File
    // taken then (the ones after it wait for it).
    let read = 0;
    for (; read < unread.length && (unread[read].bytes || taken.has(unread[read].item.segment)); ++read) {
      if (!unread[read].bytes) unread[read].file = taken.get(unread[read].item.segment);
    }
    bitmaps.push(...unread.slice(0, read));
    unread = unread.slice(read);
  }
  // Read as the page reads them later (shown, saved, zipped): from the File
  // taken when it might, at the run's end.
  for (const bitmap of bitmaps) {
    if (bitmap.bytes) continue;
    const {offset, length} = bitmap.item;
    try {
      bitmap.bytes = Buffer.from(bitmap.file.slice(offset, offset + length).readSync());
    } catch (error) {
      assert.fail(`${bitmap.item.name} cannot be read from the File taken when the worker said it may: ${error}`);
    }
  }
  const linuxNames = [...linux.bitmaps.keys()];
  for (const [at, {item, bytes}] of bitmaps.entries()) {
    assert.equal(item.name, linuxNames[at], 'the bitmaps handed over are not the first ones the Linux program wrote');
    const expected = linux.bitmaps.get(item.name);
    assert.equal(bytes.length, item.length, item.name);
    const last = at === bitmaps.length - 1;
    if (last && cutShort > 0) {
      // Cut short where the Linux program's was, or (a disk that filled
      // there) a beginning of it, its three fields written last still zero.
      const begun = Buffer.from(expected.subarray(0, bytes.length));
      if (begun.length < expected.length) {
        for (const [at, size] of kFieldsWrittenLast) begun.fill(0, at, at + size);
      }
      assert.ok(begun.equals(bytes), `${item.name} is not the beginning of the Linux program's ` +
                                     `(${bytes.length} of ${expected.length} bytes)`);
      assert.equal(item.complete, false, item.name);
    } else {
      assert.ok(bytes.equals(expected), item.name + ' differs from the Linux program\'s');
      assert.equal(item.complete, expected.length >= kPixelRowsAt && expected.readUInt32LE(2) === expected.length,
                   item.name);
    }
  }
  const listing = Buffer.concat(text);
  return {end: messages[end].message, started: started.message, listing, bitmaps, kept, unread,
          filesRead: files.size};
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'celdump-worker-volumes-'));
// One cel of 100 MB at a budget of 1 MiB: stopped as its rows are written,
// without ever holding much more than the budget (run first, while this
// process's peak memory is what it was before any run).
const huge = makeVolume(folder, 'huge', 'cels', '10000x10000');
const kHugeGrowthAtMost = 64 << 20;
const pictures = makeVolume(folder, 'pictures', 'pictures', '40', '300x200,17x5,1x1');
// Cels larger than the batch's buffer (2 MiB) grow it while they are written.
const large = makeVolume(folder, 'large', 'cels', '3000x2000,2500x1700,5x5');
// Only listing lines: the text is what passes the budget.
const plain = makeVolume(folder, 'plain', 'plain', '20000');
// One picture of five cels: its listing line stays in the program's output
// buffer while the cels are written, so the budget there is the bitmaps'
// alone.
const fiveCels = makeVolume(folder, 'five-cels', 'pictures', '1', '40x30,1x1,300x200,17x5,64x64');
// Bitmaps of one pixel, each of a picture with a colour table of its own.
const palettes = makeVolume(folder, 'palettes', 'palettes', '3000', '1x1');
// A cel whose pixels are 2 GiB into the volume, and a volume of 4 GiB and
// 100 bytes (a hole but for its first entry, which leads the scan to near
// 2 GiB).
const farCel = makeVolume(folder, 'far-cel', 'far', '3x2');
const past4GiB = makeVolume(folder, 'past-4-GiB', 'hole', String(2 ** 32 + 100), String(0x7ffffff0));

const kWhole = 256 << 20;
// The Linux program's bitmaps one after the other: the page's cost of the
// first `count`, in memory.
const keptInMemory = (linux, count) =>
  [...linux.bitmaps.values()].slice(0, count).reduce((total, bytes) => total + bytes.length + kRecordBytes.memory, 0);
// The five cels' exact boundaries: what the first two cost, and the third.
const fiveLinux = linuxRun(fiveCels);
const firstTwo = keptInMemory(fiveLinux, 2);
const third = [...fiveLinux.bitmaps.values()][2].length;

// Each case: the volume, the budget in memory, and how the run ends:
// `ends` 'done' (status, the whole output) or 'overBudget' (`store`, and
// `kept`: the bitmaps kept, where the budget decides it exactly); `disk`:
// the run has a folder on disk; `report`: the failure report's message.
const cases = [
  {what: 'one cel of 100 MB at 1 MiB', volume: huge, budget: 1 << 20, ends: 'overBudget', store: 'memory',
   peakGrowthAtMost: kHugeGrowthAtMost},
  {what: 'the same on disk, 1 MiB there', volume: huge, budget: kWhole, ends: 'overBudget', store: 'disk',
   disk: {budget: 1 << 20}, peakGrowthAtMost: kHugeGrowthAtMost},
  {what: 'pictures, all of them', volume: pictures, budget: kWhole, ends: 'done'},
  {what: 'pictures, the page\'s copy of the bytes', volume: pictures, budget: kWhole, ends: 'done', bytes: true},
  {what: 'cels larger than a batch', volume: large, budget: kWhole, ends: 'done'},
  // Stopped at every kind of place: within the first bitmap, after a few,
  // within a large one, before the last.
  {what: 'pictures at 1000 bytes', volume: pictures, budget: 1000, ends: 'overBudget', store: 'memory', kept: 0},
  {what: 'pictures at 200,000 bytes', volume: pictures, budget: 200000, ends: 'overBudget', store: 'memory'},
  {what: 'pictures at 1,500,000 bytes', volume: pictures, budget: 1500000, ends: 'overBudget', store: 'memory'},
  {what: 'cels at 3,000,000 bytes', volume: large, budget: 3000000, ends: 'overBudget', store: 'memory'},
  {what: 'cels at 6,100,000 bytes', volume: large, budget: 6100000, ends: 'overBudget', store: 'memory'},
  {what: 'cels at 10,200,000 bytes', volume: large, budget: 10200000, ends: 'overBudget', store: 'memory'},
  {what: 'listing lines only, at 100,000 bytes', volume: plain, budget: 100000, ends: 'overBudget', store: 'memory',
   textOnly: true},
  // The exact boundaries: a stop keeps bitmaps to exactly the budget; the
  // next fits with its record and not with half of it, nor a byte short.
  {what: 'two cels to the byte', volume: fiveCels, budget: firstTwo, ends: 'overBudget', store: 'memory', kept: 2,
   exactly: true},
  {what: 'the third cel and half its record', volume: fiveCels, budget: firstTwo + third + kRecordBytes.memory / 2,
   ends: 'overBudget', store: 'memory', kept: 2},
  {what: 'the third cel and its record but a byte', volume: fiveCels, budget: firstTwo + third + kRecordBytes.memory - 1,
   ends: 'overBudget', store: 'memory', kept: 2},
  {what: 'the third cel and its record', volume: fiveCels, budget: firstTwo + third + kRecordBytes.memory,
   ends: 'overBudget', store: 'memory', kept: 3, exactly: true},
  // Many small bitmaps: their records count, waiting in a batch and handed
  // over.
  {what: 'one-pixel pictures at 1 MiB', volume: palettes, budget: 1 * kMiB, ends: 'overBudget', store: 'memory'},
  {what: 'one-pixel pictures at 3 MiB', volume: palettes, budget: 3 * kMiB, ends: 'overBudget', store: 'memory'},
  // A cel that points at 2 GiB: the program's seek is refused there, as on
  // Linux, and its bitmap is cut short.
  {what: 'a cel 2 GiB in', volume: farCel, budget: kWhole, ends: 'done', report: 'I/O error 131', cutShort: 1},
  {what: 'a cel 2 GiB in, on disk', volume: farCel, budget: kWhole, ends: 'done', report: 'I/O error 131',
   cutShort: 1, disk: {}},
  // A volume of 4 GiB and more: its length's high half counts.
  {what: 'a volume past 4 GiB', volume: past4GiB, budget: kWhole, ends: 'done', report: 'I/O error 131'},

  // On disk: files a File of which goes stale when they change (closed for
  // good before the page may read them), or files read as they are.
  {what: 'pictures on disk', volume: pictures, budget: kWhole, ends: 'done', disk: {}, clockMs: 10, filesAtLeast: 5},
  {what: 'pictures on disk, read as they are', volume: pictures, budget: kWhole, ends: 'done',
   disk: {files: 'live'}},
  // Every file of the run used: the last holds the rest.
  {what: 'pictures on disk, every file used', volume: pictures, budget: kWhole, ends: 'done', disk: {},
   clockMs: 100000, everyFile: true},
  {what: 'cels larger than a batch, on disk', volume: large, budget: kWhole, ends: 'done', disk: {}},
  {what: 'pictures on disk, stopped there', volume: pictures, budget: kWhole, ends: 'overBudget', store: 'disk',
   disk: {budget: 1500000}},
  {what: 'one-pixel pictures on disk, stopped by their records in memory', volume: palettes, budget: 1 * kMiB,
   ends: 'overBudget', store: 'memory', disk: {}},
  // The disk fills before the budget: the program's own "Disk full", the
  // bitmap it was writing cut short.
  {what: 'a disk that refuses the write that passes it', volume: pictures, budget: kWhole, ends: 'done',
   report: 'Disk full', cutShort: 1, disk: {quota: 1500000, full: 'throws'}},
  {what: 'a disk that writes what fits', volume: pictures, budget: kWhole, ends: 'done', report: 'Disk full',
   cutShort: 1, disk: {quota: 1500000, full: 'short'}},
];

try {
  for (const c of cases) {
    const label = c.what;
    const linux = linuxRun(c.volume);
    const disk = c.disk ? {files: 'snapshot', full: 'throws', quota: Infinity, budget: Infinity, ...c.disk} : null;
    const messages = await runWorker(c.volume, c.budget, {disk, bytes: c.bytes,
                                                          clock: c.clockMs ? steppingClock(c.clockMs) : undefined});
    const run = handedOver(messages, linux, {cutShort: c.cutShort});
    assert.equal(run.started.store, disk ? 'disk' : 'memory', label);
    assert.equal(run.started.source, c.bytes ? 'bytes' : 'file', label);
    if (c.peakGrowthAtMost) {
      assert.ok(messages.peakGrowth <= c.peakGrowthAtMost,
                `${label}: the run took ${messages.peakGrowth} bytes more memory at its peak`);
    }
    if (c.filesAtLeast) {
      assert.ok(run.filesRead >= c.filesAtLeast, `${label}: ${run.filesRead} files of the run's folder read`);
    }
    if (c.everyFile) {
      assert.ok(messages.folderFiles > 1 && run.filesRead === messages.folderFiles,
                `${label}: ${run.filesRead} of the ${messages.folderFiles} files of the run's folder read`);
    }
    const next = [...linux.bitmaps.values()][run.bitmaps.length];
    if (c.ends === 'done') {
      assert.equal(run.end.type, 'done', label);
      assert.equal(run.end.status, c.report ? 1 : 0, label);
      const report = c.report ? `\r\nException EInOutError in module celdump at [0-9A-F]{8}\\.\n${c.report}\\.\r\n$` : '';
      const mask = (text) => text.toString('latin1').replace(/( at )[0-9A-F]{8}\./, '$1XXXXXXXX.');
      if (c.disk && c.disk.quota) {
        // The disk was full where the Linux program's is not: the listing up
        // to the report, which is its own.
        assert.match(run.listing.toString('latin1'), new RegExp(report), label);
        const before = run.listing.toString('latin1').replace(new RegExp(report), '');
        assert.ok(linux.listing.toString('latin1').startsWith(before), `${label}: the listing differs`);
        assert.ok(run.bitmaps.length < linux.bitmaps.size, label);
      } else {
        assert.equal(run.end.status, linux.status, label);
        assert.equal(mask(run.listing), mask(linux.listing), `${label}: the listing differs`);
        assert.equal(run.bitmaps.length, linux.bitmaps.size, label);
      }
    } else if (c.textOnly) {
      // The text is always handed over, up to the block that passed the
      // budget.
      assert.equal(run.end.type, 'overBudget', label);
      assert.ok(run.kept.memory > c.budget && run.kept.memory <= c.budget + kOutputBlock,
                `${label}: ${run.kept.memory} bytes`);
    } else {
      assert.equal(run.end.type, 'overBudget', label);
      assert.equal(run.end.store, c.store, label);
      const limit = c.store === 'disk' ? disk.budget : c.budget;
      assert.equal(run.end.budget, limit, label);
      assert.ok(run.kept.memory <= c.budget, `${label}: ${run.kept.memory} bytes handed over in memory`);
      if (disk) assert.ok(run.kept.disk <= disk.budget, `${label}: ${run.kept.disk} bytes handed over on disk`);
      assert.ok(linux.listing.subarray(0, run.listing.length).equals(run.listing),
                `${label}: the listing handed over is not the start of the Linux program's`);
      if (c.kept !== undefined) assert.equal(run.bitmaps.length, c.kept, label);
      if (c.exactly) assert.equal(run.kept.memory, c.budget, `${label}: kept exactly the budget`);
      // Stopped where it had to: the next bitmap (with its record) would not
      // have fitted in the store that stopped it.
      assert.ok(next, label + ': every bitmap was handed over, yet the run was stopped');
      const nextCost = c.store === 'disk' ? next.length : disk ? kRecordBytes.disk : next.length + kRecordBytes.memory;
      assert.ok(run.kept[c.store] + nextCost > limit,
                `${label}: stopped with ${run.kept[c.store]} bytes, where the next bitmap of ${next.length} fitted`);
    }
    console.log(`ok: ${label}: ${run.end.type}${run.end.store ? ` (${run.end.store})` : ''}, ` +
                `${run.bitmaps.length} of ${linux.bitmaps.size} bitmaps, ${run.listing.length} bytes of listing, ` +
                `${run.kept.memory} bytes kept in memory, ${run.kept.disk} on disk`);
  }
} finally {
  fs.rmSync(folder, {recursive: true});
}
