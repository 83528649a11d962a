// The build's check of the page's handlers against the worker's messages
// (web/check_messages.mjs): it passes on the tree's own web/worker.js and
// web/page.js, and stops the build, naming the message, when one of them is
// changed so that the two no longer agree.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, test} from 'node:test';
import {fileURLToPath} from 'node:url';

const web = fileURLToPath(new URL('../../web/', import.meta.url));
const check = path.join(web, 'check_messages.mjs');
const worker = fs.readFileSync(path.join(web, 'worker.js'), 'utf8');
const page = fs.readFileSync(path.join(web, 'page.js'), 'utf8');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'celdump-messages-'));
after(() => fs.rmSync(work, {recursive: true, force: true}));

function run(workerText, pageText) {
  fs.writeFileSync(path.join(work, 'worker.js'), workerText);
  fs.writeFileSync(path.join(work, 'page.js'), pageText);
  return spawnSync(process.execPath, [check, path.join(work, 'worker.js'), path.join(work, 'page.js')],
                   {encoding: 'utf8'});
}

// Replaces `from` (which must be there) with `to` in `text`.
function edited(text, from, to) {
  assert.ok(text.includes(from), `the file has ${JSON.stringify(from)}`);
  return text.replace(from, to);
}

// The page's handler of one message, as page.js writes it, and the line
// that opens the handlers.
const kFailedHandler = '  failed(run, message) {\n    endWorker(run);\n    notRun(run, message.message, message.name);\n  },\n';
const kHandlersOpen = 'const workerMessages = {\n';

const cases = [
  {what: 'the tree as it is', worker, page, error: null},
  {what: 'a message the page does not handle',
   worker: edited(worker, ' * @typedef {Object} DoneMessage',
                  ' * @typedef {Object} PausedMessage\n * @property {\'paused\'} type\n *\n' +
                  ' * @typedef {Object} DoneMessage'),
   page, error: /no handler on the page for paused/},
  {what: 'a handler for no message', worker,
   page: edited(page, kHandlersOpen, kHandlersOpen + '  resumed(run) {\n    run.phase = \'x\';\n  },\n'),
   error: /a handler for no message of the worker: resumed/},
  {what: 'a handler removed', worker, page: edited(page, kFailedHandler, ''),
   error: /no handler on the page for failed/},
  {what: 'a handler twice', worker, page: edited(page, kFailedHandler, kFailedHandler + kFailedHandler),
   error: /more than one handler for failed/},
  {what: 'a message of the page is not one of the worker\'s', worker,
   page: edited(page, kHandlersOpen, kHandlersOpen + '  run() {},\n'),
   error: /a handler for no message of the worker: run/},
  {what: 'no declaration block', worker: edited(worker, '// From the worker:', '// From elsewhere:'), page,
   error: /no line "\/\/ From the worker:"/},
  {what: 'no handler object', worker, page: edited(page, 'const workerMessages = {', 'const messages = {'),
   error: /no "const workerMessages = \{"/},
];

for (const {what, worker: workerText, page: pageText, error} of cases) {
  test(what, () => {
    const result = run(workerText, pageText);
    if (error === null) {
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stderr, '');
    } else {
      assert.equal(result.status, 1, `the check let it pass: ${result.stderr}`);
      assert.match(result.stderr, error);
    }
  });
}
