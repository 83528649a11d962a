// ESLint's recommended rules on every .js and .mjs file of the tree (tools/
// format.sh --check runs it from the top of the tree), each set of files with
// the globals of the place it runs in, and nothing else.
import js from '@eslint/js';
import fs from 'node:fs';
import path from 'node:path';
import globals from 'globals';

// The page's own scripts (web/*.js but the worker's): classic scripts that
// index.html loads one after the other into one global scope, each using
// what the others declare.
const kPageScripts = fs.readdirSync(path.join(process.cwd(), 'web'))
    .filter((name) => name.endsWith('.js') && name !== 'worker.js')
    .map((name) => `web/${name}`);

// The names a page script declares at its top (an unindented const, let,
// var, function or class): what the other page scripts may read.
function topLevelNames(file) {
  const names = {};
  for (const line of fs.readFileSync(path.join(process.cwd(), file), 'utf8').split('\n')) {
    const declared = /^(?:const|let|var|function\*?|async function|class)\s+([A-Za-z_$][\w$]*)/.exec(line);
    if (declared) names[declared[1]] = 'readonly';
  }
  return names;
}

const pageNames = Object.fromEntries(kPageScripts.map((file) => [file, topLevelNames(file)]));
// What the page scripts but `file` declare.
function othersNames(file) {
  return Object.assign({}, ...kPageScripts.filter((other) => other !== file).map((other) => pageNames[other]));
}
const allPageNames = Object.assign({}, ...Object.values(pageNames));

export default [
  js.configs.recommended,
  {
    // Node's scripts and modules (the tests, the benchmark, the build's
    // helpers).
    files: ['**/*.mjs'],
    languageOptions: {sourceType: 'module', globals: {...globals.node}},
  },
  {
    // Those that hand functions to the page to run there: the browser's
    // globals and the page's own names too.
    files: ['tests/web/*.mjs', 'testing/web/*.mjs', 'bench/page_bench.mjs'],
    languageOptions: {globals: {...globals.node, ...globals.browser, ...allPageNames}},
  },
  ...kPageScripts.map((file) => ({
    files: [file],
    languageOptions: {
      sourceType: 'script',
      globals: {
        ...globals.browser,
        ...othersNames(file),
        // The scripts the build makes beside them: celdump-messages.js
        // (web/messages_from_readme.mjs), celdump-worker.js and
        // celdump-sample.js (web/assemble_page.cmake).
        celdumpMessages: 'readonly',
        celdumpWorkerCode: 'readonly',
        celdumpSample: 'readonly',
      },
    },
    rules: {
      // A name at the top of one page script is there for the others.
      'no-unused-vars': ['error', {vars: 'local'}],
      // A page's function may take a name the window has too (stop): the
      // script's own is the one it calls.
      'no-redeclare': ['error', {builtinGlobals: false}],
    },
  })),
  {
    // The worker's script: put by the build after the module's code, which
    // declares CeldumpModule, inside one function.
    files: ['web/worker.js'],
    languageOptions: {sourceType: 'script', globals: {...globals.worker, CeldumpModule: 'readonly'}},
  },
  {
    // The OS layer's libraries of emscripten's linker (--js-library): they
    // run in the linker, and the functions they add run in the program's
    // runtime; each names the runtime's globals it reads in its own
    // `/* global */` line.
    files: ['fileio/os_wasm*.js'],
    languageOptions: {sourceType: 'script'},
  },
  {
    // A script node loads before the program's (--require), a CommonJS one.
    files: ['testing/refused_calls_node.js'],
    languageOptions: {sourceType: 'commonjs', globals: {...globals.node}},
  },
  {
    // Code put before the program's by emscripten (--pre-js), run by node.
    files: ['testing/fault_seam_environment.js'],
    languageOptions: {sourceType: 'script', globals: {Module: 'writable', ENV: 'writable', process: 'readonly'}},
  },
];
