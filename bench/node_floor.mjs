// The node program against node's own floor: the same OS requests as the
// program makes, made by node's own fs calls alone (each read and write at a
// position kept in JavaScript), in the same run, on the same volume.
//
//   node bench/node_floor.mjs PROGRAM FAULTS MAKE_VOLUME WORK [RUNS]
//
// PROGRAM is the node program (build/wasm/celdump.js); FAULTS the Linux test
// build (celdump_faults of a native build with the tests), whose fault seam
// records the requests of a run (CELDUMP_TRACE); MAKE_VOLUME the benchmark's
// volume writer (make_bench_volume). WORK is a folder for the volumes. Each
// figure is the best of RUNS (3) runs, each a process of its own started
// from the shell's point of view (node's start-up counts on both sides),
// standard output to /dev/null; the bitmaps are removed between runs.
//
//   node bench/node_floor.mjs --replay TRACE
//
// makes the requests of TRACE (one run's) in the working directory.
'use strict';

import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {kVolumeName} from '../testing/web/volume_name.mjs';

// One line of the fault seam's trace: INDEX REQUEST TARGET POSITION COUNT
// CODE DONE FAULT.
function requestsOf(trace) {
  return fs.readFileSync(trace, 'latin1').split('\n').filter((line) => line.length > 0).map((line) => {
    const [, request, target, , count, , done] = line.split(' ');
    return {request, target, count: Number(count), done: Number(done)};
  });
}

// Makes the requests; the time it took to read the trace (not a request of
// the program's) goes to TRACE.parse, for the figure to leave out.
function replay(trace) {
  const started = process.hrtime.bigint();
  const requests = requestsOf(trace);
  fs.writeFileSync(trace + '.parse', String(Number(process.hrtime.bigint() - started) / 1e9));
  const flags = fs.constants;
  const access = flags.O_RDWR | flags.O_NOCTTY;
  const files = new Map();  // name -> {fd, position}
  let buffer = new Uint8Array(1 << 16);
  const room = (count) => {
    if (count > buffer.length) buffer = new Uint8Array(count);
    return buffer;
  };
  for (const r of requests) {
    const file = files.get(r.target);
    switch (r.request) {
      case 'open':
        files.set(r.target, {fd: fs.openSync(r.target, access), position: 0});
        break;
      case 'create':
        files.set(r.target, {fd: fs.openSync(r.target, access | flags.O_CREAT | flags.O_EXCL, 0o666), position: 0});
        break;
      case 'seek':
        file.position = r.count;
        break;
      case 'position':
        break;
      case 'length':
        fs.fstatSync(file.fd);
        break;
      case 'read':
        file.position += fs.readSync(file.fd, room(r.count), 0, r.count, file.position);
        break;
      case 'write':
        if (r.target === 'stdout') fs.writeSync(1, room(r.count), 0, r.count);
        else file.position += fs.writeSync(file.fd, room(r.count), 0, r.count, file.position);
        break;
      case 'close':
        fs.closeSync(file.fd);
        files.delete(r.target);
        break;
      case 'stdoutput':
        fs.fstatSync(1);
        break;
      default:
        throw new Error('a request of no known kind: ' + r.request);
    }
  }
}

function seconds(command, args, cwd) {
  const out = fs.openSync('/dev/null', 'w');
  const started = process.hrtime.bigint();
  const result = spawnSync(command, args, {cwd, stdio: ['ignore', out, 'inherit']});
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  fs.closeSync(out);
  if (result.status === null) throw new Error(`${command} ended by ${result.signal}`);
  return elapsed;
}

function clearBitmaps(folder) {
  for (const name of fs.readdirSync(folder)) {
    if (![kVolumeName, 'trace', 'trace.parse'].includes(name)) fs.unlinkSync(path.join(folder, name));
  }
}

function main(argv) {
  if (argv[0] === '--replay') {
    replay(argv[1]);
    return;
  }
  if (argv.length < 4) {
    console.log('usage: node bench/node_floor.mjs PROGRAM FAULTS MAKE_VOLUME WORK [RUNS]');
    process.exit(2);
  }
  const [program, faults, makeVolume, work] = argv.map((arg) => path.resolve(arg));
  const runs = Number(argv[4] || 3);
  const self = fileURLToPath(import.meta.url);
  const scenarios = [
    {name: '1,000,000 empty entries', volumeArgs: ['plain', '1000000']},
    {name: '100 MB of 512x512 pictures (400 cels)', volumeArgs: ['pictures', '400', '512x512']},
  ];
  console.log(`| volume | node's own calls (s) | the node program (s) | ratio |`);
  console.log(`|---|---:|---:|---:|`);
  for (const scenario of scenarios) {
    const folder = path.join(work, scenario.volumeArgs.join('-'));
    fs.mkdirSync(folder, {recursive: true});
    const volume = path.join(folder, kVolumeName);
    if (!fs.existsSync(volume)) execFileSync(makeVolume, [...scenario.volumeArgs, volume]);
    const trace = path.join(folder, 'trace');
    clearBitmaps(folder);
    spawnSync(faults, [], {cwd: folder, stdio: ['ignore', 'ignore', 'inherit'], env: {...process.env, CELDUMP_TRACE: trace}});
    let floor = Infinity;
    let node = Infinity;
    for (let run = 0; run < runs; ++run) {
      clearBitmaps(folder);
      const whole = seconds(process.execPath, [self, '--replay', trace], folder);
      floor = Math.min(floor, whole - Number(fs.readFileSync(trace + '.parse', 'latin1')));
      clearBitmaps(folder);
      node = Math.min(node, seconds(process.execPath, [program], folder));
    }
    clearBitmaps(folder);
    console.log(`| ${scenario.name} | ${floor.toFixed(2)} | ${node.toFixed(2)} | ${(node / floor).toFixed(2)}x |`);
  }
}

main(process.argv.slice(2));
