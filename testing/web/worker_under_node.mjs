// The page's worker (celdump-worker.js of a built page: the module and
// web/worker.js) run under node as the page runs it, for the worker's test and
// the benchmark: its script evaluated in a context of its own with what a
// worker has, the run message sent, and the volume's bytes handed over when
// it asks for them (node has no FileReaderSync, as the page has in WebKit
// from disk), or read as a File from this machine's disk
// (fake_private_files.mjs volumeFile).
'use strict';

import vm from 'node:vm';

import {fakeFileReaderSync} from './fake_private_files.mjs';

// How a run ends: the worker's last message.
const kEnds = ['done', 'overBudget', 'failed'];

// One run of the worker script `code` on `volume` (an ArrayBuffer, handed to
// the worker as it is when it asks for the bytes, or a File-like that it
// reads itself with `FileReaderSync`, this module's fake unless given) with
// `budget`; `onMessage(message, transfer)` sees every message it posts,
// `beforeRun()` is called once the script is in place, just before the run
// message. With `disk` ({storage, folder, budget}: a fake of the origin's
// private file system, fake_private_files.mjs), the run is offered that
// folder. `clock` stands for Date where given (a worker's batches go by its
// now()). Gives the run's last message.
export async function runWorkerUnderNode(code, volume, budget,
                                         {onMessage = () => {}, beforeRun = () => {}, disk = null, clock = Date,
                                          FileReaderSync = fakeFileReaderSync} = {}) {
  let ended;
  const over = new Promise((resolve) => {
    ended = resolve;
  });
  const context = {
    console, performance, Date: clock, TextEncoder, TextDecoder, WebAssembly, setTimeout, clearTimeout, URL, atob,
    DOMException, importScripts: () => {},
    location: {href: 'blob:null/worker'},
    FileReaderSync,
    navigator: disk ? {storage: disk.storage} : {},
  };
  context.self = context;
  context.postMessage = (message, transfer = []) => {
    onMessage(message, transfer);
    if (message.type === 'needBytes') {
      setTimeout(() => context.onmessage({data: {type: 'volumeBytes', bytes: volume}}), 0);
    }
    if (kEnds.includes(message.type)) ended(message);
  };
  vm.createContext(context);
  vm.runInContext(code + '\nceldumpWorkerCode();\n', context);
  beforeRun();
  const bytes = volume instanceof ArrayBuffer;
  context.onmessage({data: {type: 'run', volume: bytes ? {size: volume.byteLength} : volume, budget,
                            disk: disk ? {folder: disk.folder, budget: disk.budget} : null}});
  return over;
}
