// A chosen file the browser refuses to read in the middle of a run (changed,
// moved or removed on disk since it was chosen), under node: the page's
// worker (celdump-worker.js of the built page) reading the volume through a
// FileReaderSync that refuses from its second read on, as each engine does in
// its own words; the run ends with one error the page knows, and the page's
// state then says it in its own words. Run by ctest in the WebAssembly build
// with the tests.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, describe, test} from 'node:test';
import vm from 'node:vm';

import {runWorkerUnderNode} from '../../testing/web/worker_under_node.mjs';

const workerCode = fs.readFileSync(path.join(process.env.CELDUMP_PAGE_DIR, 'celdump-worker.js'), 'utf8');
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'celdump-changed-'));
after(() => fs.rmSync(folder, {recursive: true, force: true}));

// A volume of more than one of the worker's 8 MiB blocks: a second read
// comes after the program has begun.
const volumePath = path.join(folder, 'large.vol');
execFileSync(process.env.CELDUMP_MAKE_BENCH_VOLUME, ['pictures', '48', '512x512', volumePath]);
const volume = fs.readFileSync(volumePath);

// A File as the worker uses it: its size, and slices a FileReaderSync reads.
function fileOf(bytes) {
  return {size: bytes.length, slice: (start, end) => ({bytes: bytes.subarray(start, end)})};
}

// How each engine refuses a read of a file changed since it was chosen.
const kRefusals = [
  {engine: 'Chromium', error: () => new DOMException('The requested file could not be read, typically due to ' +
                                                     'permission problems that have occurred after a reference to a ' +
                                                     'file was acquired.', 'NotReadableError')},
  {engine: 'Firefox', error: () => Object.assign(new Error('[Exception... "Failure"  nsresult: "0x80004005 ' +
                                                           '(NS_ERROR_FAILURE)"  data: no]'), {name: 'NS_ERROR_FAILURE'})},
  {engine: 'WebKit', error: () => new DOMException('The object can not be found here.', 'NotFoundError')},
];

describe('a read refused in the middle of a run', () => {
  for (const {engine, error} of kRefusals) {
    test(`as ${engine} refuses it`, async () => {
      let reads = 0;
      class FileReaderSync {
        readAsArrayBuffer(piece) {
          ++reads;
          if (reads > 2) throw error();
          // A copy of its own (a Buffer's slice is a view of the whole).
          return new Uint8Array(piece.bytes).buffer;
        }
      }
      const messages = [];
      const end = await runWorkerUnderNode(workerCode, fileOf(volume), 256 << 20, {
        FileReaderSync, onMessage: (message) => messages.push(message),
      });
      assert.ok(messages.some((message) => message.type === 'started' && message.source === 'file'),
                messages.map((message) => message.type).join(' '));
      assert.ok(messages.some((message) => message.type === 'output' && message.lines > 0), 'the run had begun');
      assert.equal(end.type, 'failed');
      assert.equal(end.name, 'NotReadableError', end.message);
      // The page's state of such an end: the file changed, in the page's words.
      const context = vm.createContext({Blob, URLSearchParams});
      for (const name of ['status_text.js', 'page_state.js']) {
        vm.runInContext(fs.readFileSync(new URL(`../../web/${name}`, import.meta.url), 'utf8'), context);
      }
      const run = vm.runInContext('newRun', context)({name: 'large.vol', size: volume.length}, 256 << 20);
      vm.runInContext('notRun', context)(run, end.message, end.name);
      assert.equal(run.fileChanged, true);
    });
  }
});
