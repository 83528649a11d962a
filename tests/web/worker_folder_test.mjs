// The page's worker (build/wasm/page/celdump-worker.js: the module and
// web/worker.js) run under node, with what the page would send it, on volumes
// of our volume builder: its messages hold the Linux program's listing and
// bitmaps byte for byte, each batch of bitmaps is the buffer the program
// wrote them into, handed over (transferred), and at every budget what the
// page is handed never passes it: the run stops at the write that would pass
// it, with the text printed so far and the bitmaps that fit.
//
// Environment (tests/web/CMakeLists.txt): CELDUMP_PAGE_DIR,
// CELDUMP_LINUX_PROGRAM, CELDUMP_MAKE_BENCH_VOLUME.
'use strict';

import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {runWorkerUnderNode} from '../../testing/web/worker_under_node.mjs';

const workerCode = fs.readFileSync(path.join(process.env.CELDUMP_PAGE_DIR, 'celdump-worker.js'), 'utf8');
const kColourTableBytes = 1024;
const kPixelRowsAt = 1078;

// Runs the worker once on `volume` (a Buffer) as the page would (the page's
// copy of the volume's bytes: node has no FileReaderSync); its messages, each
// with the buffers it transferred.
async function runWorker(volume, budget) {
  const messages = [];
  const bytes = volume.buffer.slice(volume.byteOffset, volume.byteOffset + volume.length);
  let peakBefore = 0;
  await runWorkerUnderNode(workerCode, bytes, budget, {
    onMessage: (message, transfer) => messages.push({message, transfer}),
    beforeRun: () => {
      peakBefore = process.resourceUsage().maxRSS;
    },
  });
  // Anything posted after the end would show here.
  await new Promise((resolve) => setTimeout(resolve, 20));
  // How far the run took this process's peak memory beyond where it was, in
  // bytes.
  messages.peakGrowth = (process.resourceUsage().maxRSS - peakBefore) * 1024;
  return messages;
}

// The Linux program's listing and bitmaps (in the order it made them).
function linuxRun(volumePath) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'celdump-worker-'));
  fs.copyFileSync(volumePath, path.join(folder, 'ressci.000'));
  const listing = execFileSync(process.env.CELDUMP_LINUX_PROGRAM, [], {cwd: folder});
  const names = fs.readdirSync(folder).filter((name) => name !== 'ressci.000').sort();
  const bitmaps = new Map(names.map((name) => [name, fs.readFileSync(path.join(folder, name))]));
  fs.rmSync(folder, {recursive: true});
  return {listing, bitmaps};
}

function makeVolume(folder, name, ...kindAndSizes) {
  const file = path.join(folder, name);
  execFileSync(process.env.CELDUMP_MAKE_BENCH_VOLUME, [...kindAndSizes, file]);
  return file;
}

// What the page was handed, with every check that holds at any budget.
function handedOver(messages, linux) {
  const types = messages.map(({message}) => message.type);
  const end = types.findIndex((type) => ['done', 'overBudget', 'failed'].includes(type));
  assert.notEqual(end, -1, 'the run has no end: ' + types.join(' '));
  assert.equal(end, types.length - 1, 'messages after the end: ' + types.join(' '));
  assert.notEqual(types[end], 'failed', JSON.stringify(messages[end].message));
  const text = [];
  const bitmaps = [];
  let kept = 0;
  for (const {message, transfer} of messages) {
    if (message.type !== 'output') continue;
    text.push(Buffer.from(message.text));
    kept += message.text.length;
    if (message.bitmapBytes) {
      // The bytes the program wrote, handed over in the buffer they were
      // written into: a view of its start, the buffer transferred.
      assert.equal(message.bitmapBytes.byteOffset, 0);
      assert.ok(transfer.includes(message.bitmapBytes.buffer), 'the batch was not transferred');
      kept += message.bitmapBytes.length;
    }
    let offset = 0;
    for (const item of message.bitmaps) {
      assert.equal(item.offset, offset, item.name);
      offset += item.length;
      const bytes = Buffer.from(message.bitmapBytes.subarray(item.offset, item.offset + item.length));
      bitmaps.push({name: item.name, bytes});
      if (item.palette) kept += item.palette.length;
      const expected = linux.bitmaps.get(item.name);
      assert.ok(expected, 'a bitmap the Linux program did not write: ' + item.name);
      assert.ok(bytes.equals(expected), item.name + ' differs from the Linux program\'s');
      assert.equal(item.complete, true, item.name);
    }
    assert.equal(offset, message.bitmapBytes ? message.bitmapBytes.length : 0);
  }
  const listing = Buffer.concat(text);
  assert.ok(listing.equals(linux.listing.subarray(0, listing.length)),
            'the listing handed over is not the start of the Linux program\'s');
  assert.deepEqual(bitmaps.map((bitmap) => bitmap.name), [...linux.bitmaps.keys()].slice(0, bitmaps.length),
                   'the bitmaps handed over are not the first ones the Linux program wrote');
  return {end: messages[end].message, listing, bitmaps, kept};
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'celdump-worker-volumes-'));
// One cel of 100 MB at a budget of 1 MiB: stopped as its rows are written,
// without ever holding much more than the budget (run first, while this
// process's peak memory is what the volume's bytes made it).
const huge = makeVolume(folder, 'huge', 'cels', '10000x10000');
const kHugeGrowthAtMost = 64 << 20;
const pictures = makeVolume(folder, 'pictures', 'pictures', '40', '300x200,17x5,1x1');
// Cels larger than the batch's buffer (2 MiB) grow it while they are written.
const large = makeVolume(folder, 'large', 'cels', '3000x2000,2500x1700,5x5');

// Only listing lines: the text is what passes the budget.
const plain = makeVolume(folder, 'plain', 'plain', '20000');
// The program's standard output leaves in blocks of this many bytes.
const kOutputBlock = 128;

const kWhole = 256 << 20;
const cases = [
  {volume: huge, budget: 1 << 20, peakGrowthAtMost: kHugeGrowthAtMost},
  {volume: pictures, budget: kWhole},
  {volume: large, budget: kWhole},
  // Stopped at every kind of place: within the first bitmap, after a few,
  // within a large one, before the last.
  {volume: pictures, budget: 1000},
  {volume: pictures, budget: 200000},
  {volume: pictures, budget: 1500000},
  {volume: large, budget: 3000000},
  {volume: large, budget: 6100000},
  {volume: large, budget: 10200000},
  {volume: plain, budget: 100000, textOnly: true},
];

try {
  for (const c of cases) {
    const label = path.basename(c.volume) + ' at a budget of ' + c.budget;
    const linux = linuxRun(c.volume);
    const messages = await runWorker(fs.readFileSync(c.volume), c.budget);
    const run = handedOver(messages, linux);
    if (c.peakGrowthAtMost) {
      assert.ok(messages.peakGrowth <= c.peakGrowthAtMost,
                `${label}: the run took ${messages.peakGrowth} bytes more memory at its peak`);
    }
    const total = [...linux.bitmaps.values()].reduce((sum, bytes) => sum + bytes.length, 0);
    if (c.budget === kWhole) {
      assert.equal(run.end.type, 'done', label);
      assert.equal(run.end.status, 0, label);
      assert.ok(run.listing.equals(linux.listing), label + ': the listing differs');
      assert.equal(run.bitmaps.length, linux.bitmaps.size, label);
      assert.ok(run.kept >= total, label);
    } else if (c.textOnly) {
      // The text is always handed over, up to the block that passed the
      // budget.
      assert.equal(run.end.type, 'overBudget', label);
      assert.ok(run.kept > c.budget && run.kept <= c.budget + kOutputBlock, `${label}: ${run.kept} bytes`);
    } else {
      assert.equal(run.end.type, 'overBudget', label);
      assert.equal(run.end.budget, c.budget, label);
      assert.ok(run.kept <= c.budget, `${label}: ${run.kept} bytes handed over`);
      // Stopped where it had to: the next bitmap (with a colour table) would
      // not have fitted.
      const next = [...linux.bitmaps.values()][run.bitmaps.length];
      assert.ok(next, label + ': every bitmap was handed over, yet the run was stopped');
      assert.ok(run.kept + next.length + kColourTableBytes > c.budget,
                `${label}: stopped with ${run.kept} bytes, where the next bitmap of ${next.length} fitted`);
      assert.ok(next.length >= kPixelRowsAt, label);
    }
    console.log(`ok: ${label}: ${run.end.type}, ${run.bitmaps.length} of ${linux.bitmaps.size} bitmaps, ` +
                `${run.listing.length} bytes of listing, ${run.kept} bytes handed over`);
  }
} finally {
  fs.rmSync(folder, {recursive: true});
}
