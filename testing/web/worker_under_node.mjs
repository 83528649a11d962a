// The page's worker (celdump-worker.js of a built page: the module and
// web/worker.js) run under node as the page runs it, for the worker's test and
// the benchmark: its script evaluated in a context of its own with what a
// worker has, the run message sent, and the volume's bytes handed over when
// it asks for them (node has no FileReaderSync, as the page has in WebKit
// from disk).
'use strict';

import vm from 'node:vm';

// How a run ends: the worker's last message.
const kEnds = ['done', 'overBudget', 'failed'];

// One run of the worker script `code` on `bytes` (an ArrayBuffer, handed to
// the worker as it is) with `budget`; `onMessage(message, transfer)` sees
// every message it posts, `beforeRun()` is called once the script is in place,
// just before the run message. With `FileReaderSync` (a class the worker
// reads the run message's `volume` with, as in a browser), the volume is that
// File-like object instead. Gives the run's last message.
export async function runWorkerUnderNode(code, bytes, budget,
                                         {onMessage = () => {}, beforeRun = () => {}, FileReaderSync, volume} = {}) {
  let ended;
  const over = new Promise((resolve) => {
    ended = resolve;
  });
  const context = {
    console, performance, Date, TextEncoder, TextDecoder, WebAssembly, setTimeout, clearTimeout, URL, atob,
    DOMException, importScripts: () => {},
    location: {href: 'blob:null/worker'},
  };
  if (FileReaderSync) context.FileReaderSync = FileReaderSync;
  context.self = context;
  context.postMessage = (message, transfer = []) => {
    onMessage(message, transfer);
    if (message.type === 'needBytes') {
      setTimeout(() => context.onmessage({data: {type: 'volumeBytes', bytes}}), 0);
    }
    if (kEnds.includes(message.type)) ended(message);
  };
  vm.createContext(context);
  vm.runInContext(code + '\nceldumpWorkerCode();\n', context);
  beforeRun();
  context.onmessage({data: {type: 'run', volume: volume || {size: bytes.byteLength}, budget}});
  return over;
}
