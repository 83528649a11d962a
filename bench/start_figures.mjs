// The start of a run of the WebAssembly programs: the module's size, the
// node program's whole run where there is nothing to do (no volume: node's
// start, the module compiled and instantiated, the report), and the page's
// worker under node from the page's run message to its end on a volume of
// one small picture (the worker's script evaluated, the module compiled and
// instantiated, the run). Each figure is the best of RUNS.
//
//   node bench/start_figures.mjs NODE_PROGRAM PAGE_DIR MAKE_VOLUME WORK [RUNS]
'use strict';

import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {runWorkerUnderNode} from '../testing/web/worker_under_node.mjs';

async function workerRun(code, bytes) {
  const started = performance.now();
  const end = await runWorkerUnderNode(code, bytes.slice(0), 1 << 28);
  if (end.type !== 'done') throw new Error('the worker ended with ' + JSON.stringify(end));
  return performance.now() - started;
}

const [program, pageDir, makeVolume, work] = process.argv.slice(2, 6).map((arg) => path.resolve(arg));
const runs = Number(process.argv[6] || 10);
fs.mkdirSync(work, {recursive: true});
const empty = fs.mkdtempSync(path.join(work, 'empty-'));
let nodeMs = Infinity;
for (let run = 0; run < runs; ++run) {
  const started = performance.now();
  spawnSync(process.execPath, [program], {cwd: empty, stdio: 'ignore'});
  nodeMs = Math.min(nodeMs, performance.now() - started);
}
fs.rmSync(empty, {recursive: true});

const volume = path.join(work, 'one-picture.vol');
execFileSync(makeVolume, ['pictures', '1', '16x16', volume]);
const bytes = new Uint8Array(fs.readFileSync(volume)).buffer;
const code = fs.readFileSync(path.join(pageDir, 'celdump-worker.js'), 'utf8');
let workerMs = Infinity;
for (let run = 0; run < runs; ++run) workerMs = Math.min(workerMs, await workerRun(code, bytes));

console.log('| | |');
console.log('| --- | --: |');
console.log(`| the node program (${path.basename(program)}) | ${fs.statSync(program).size} bytes |`);
console.log(`| the page's worker script (celdump-worker.js) | ${Buffer.byteLength(code)} bytes |`);
console.log(`| the node program's run with no volume | ${nodeMs.toFixed(0)} ms |`);
console.log(`| the page's worker under node, run message to its end (one 16 x 16 cel) | ${workerMs.toFixed(1)} ms |`);
