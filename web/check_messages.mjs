// Holds the page's handlers of the worker's messages against the messages
// the worker declares, before the build puts the page together:
//
//   node check_messages.mjs worker.js page.js
//
// The worker's messages are the `type`s of the typedefs in the JSDoc block
// after its line "// From the worker:"; the page's handlers are the members
// of its object `workerMessages`. Each message has one handler and each
// handler a message; otherwise this says which are missing or extra and the
// build stops.
import fs from 'node:fs';

function fail(text) {
  console.error(`check_messages: ${text}`);
  process.exit(1);
}

// The `type` of every message in the block after "// From the worker:".
function declaredMessages(worker) {
  const from = worker.indexOf('// From the worker:');
  if (from < 0) fail('the worker has no line "// From the worker:"');
  const open = worker.indexOf('/**', from);
  const close = worker.indexOf('*/', open);
  if (open < 0 || close < 0) fail('no JSDoc block follows "// From the worker:"');
  const block = worker.slice(open, close);
  const types = [...block.matchAll(/@property \{'(\w+)'\} type\b/g)].map((match) => match[1]);
  if (types.length === 0) fail('the worker declares no message (@property {\'NAME\'} type)');
  return types;
}

// The members of the page's `const workerMessages = {...};`, written one to
// a line at its first indent: `name(` or `name:`.
function handledMessages(page) {
  const open = /^const workerMessages = \{$/m.exec(page);
  if (!open) fail('the page has no "const workerMessages = {"');
  const close = page.indexOf('\n};', open.index);
  if (close < 0) fail('the page\'s workerMessages has no closing "};"');
  const body = page.slice(open.index + open[0].length, close);
  return [...body.matchAll(/^ {2}(?:async )?(\w+)\s*[(:]/gm)].map((match) => match[1]);
}

const [workerPath, pagePath] = process.argv.slice(2);
if (!workerPath || !pagePath) fail('usage: node check_messages.mjs worker.js page.js');
const declared = declaredMessages(fs.readFileSync(workerPath, 'utf8'));
const handled = handledMessages(fs.readFileSync(pagePath, 'utf8'));
const twice = handled.filter((name, at) => handled.indexOf(name) !== at);
const missing = declared.filter((name) => !handled.includes(name));
const extra = handled.filter((name) => !declared.includes(name));
const faults = [];
if (missing.length > 0) faults.push(`no handler on the page for ${missing.join(', ')}`);
if (extra.length > 0) faults.push(`a handler for no message of the worker: ${extra.join(', ')}`);
if (twice.length > 0) faults.push(`more than one handler for ${twice.join(', ')}`);
if (faults.length > 0) fail(`${faults.join('; ')} (the worker declares ${declared.join(', ')})`);
