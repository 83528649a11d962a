// The page's folder (fileio/os_wasm_page.js) against the rule of an existing
// bitmap's name, as the developer guide's table gives it (docs/developing.md,
// "A bitmap's name on each system", the column "the page"): each row the
// folder can hold is set up in a folder of its own, and the program's create
// of the name is held to the row's cell. The layer's library runs here as in
// the module, on a memory of its own, with the folder the worker would give
// it. Run by ctest in the WebAssembly build with the tests.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';
import vm from 'node:vm';

const kRoot = new URL('../../', import.meta.url);
const kSection = "## A bitmap's name on each system";
const kColumn = 'the page';
const kBitmap = '00000021_01.bmp';
const kVolume = 'ressci.000';

// The guide's table: its columns after the first, and each row's cells by
// what stands at the name.
function ruleTable() {
  const guide = fs.readFileSync(new URL('docs/developing.md', kRoot), 'utf8');
  const start = guide.indexOf(`\n${kSection}\n`);
  assert.notEqual(start, -1, `the guide has no section "${kSection}"`);
  const end = guide.indexOf('\n## ', start + 1);
  const cells = (line) => line.split('|').slice(1, -1).map((cell) => cell.trim());
  const lines = guide.slice(start, end === -1 ? undefined : end).split('\n').filter((line) => line.startsWith('|'));
  const [header, , ...rows] = lines.map(cells);
  return {columns: header.slice(1), rows: new Map(rows.map((row) => [row[0], row.slice(1)]))};
}

// A folder as the worker gives it (web/worker.js): the volume, and the
// bitmaps the program makes, each one recorded.
function folderOf() {
  const made = [];
  return {
    made,
    volume: {name: kVolume, size: 64, read: () => 0},
    output: () => {},
    create: (name) => {
      const file = {name, bytes: new Uint8Array(64), length: 0};
      made.push(file);
      return file;
    },
    write: (file, bytes, position) => {
      if (position + bytes.length > file.bytes.length) throw new Error('the test writes no more than 64 bytes');
      file.bytes.set(bytes, position);
      file.length = Math.max(file.length, position + bytes.length);
      return bytes.length;
    },
    read: (file, buffer, offset, length, position) => {
      const end = Math.min(file.length, position + length);
      buffer.set(file.bytes.subarray(position, Math.max(position, end)), offset);
      return Math.max(0, end - position);
    },
    length: (file) => file.length,
    close: () => {},
  };
}

// The layer as the module runs it: the libraries' functions (os_wasm.js's
// text helpers and os_wasm_page.js) in one context, whose globals are the
// runtime's they read. Each call is the program's: a name in the memory, a
// handle back.
function layerOn(folder) {
  const library = {};
  const memory = new ArrayBuffer(4096);
  const context = vm.createContext({
    TextEncoder,
    LibraryManager: {library},
    mergeInto: (into, items) => Object.assign(into, items),
    Module: {celdumpFolder: folder},
    HEAPU8: new Uint8Array(memory),
    HEAP32: new Int32Array(memory),
    HEAPU32: new Uint32Array(memory),
  });
  for (const name of ['fileio/os_wasm.js', 'fileio/os_wasm_page.js']) {
    vm.runInContext(fs.readFileSync(new URL(name, kRoot), 'utf8'), context, {filename: name});
  }
  context.celdumpText = library.$celdumpText;
  context.celdumpPage = library.$celdumpPage;
  const kNameAt = 0;
  const kHandleAt = 1024;
  // The host's answer to an open of `name` (os_wasm_host.h), and the handle.
  const open = (name, createAlways, apart = -1) => {
    context.HEAPU8.set(new TextEncoder().encode(name + '\0'), kNameAt);
    const answer = library.celdump_host_open(kNameAt, createAlways ? 1 : 0, apart, kHandleAt);
    return {answer, handle: context.HEAP32[kHandleAt >> 2]};
  };
  return {
    open,
    // A bitmap of the folder's own at `name`, written and closed.
    makeBitmap: (name) => {
      const {answer, handle} = open(name, true);
      assert.equal(answer, 0, `the set-up's bitmap ${name}`);
      context.HEAPU8.set([0x42, 0x4d], 2048);
      assert.equal(library.celdump_host_write(handle, 2048, 2, 2052), 0);
      assert.equal(library.celdump_host_close(handle), 0);
    },
    names: () => [...context.celdumpPage.names.keys()],
  };
}

// Each row the page's folder can hold: what stands at the name, put there;
// the name the program then creates, and the handle it keeps apart (the
// volume's, opened first as the program opens it).
const kSetUps = new Map([
  ['nothing', () => kBitmap],
  ["an old bitmap, a plain file of the folder's own", (layer) => {
    layer.makeBitmap(kBitmap);
    return kBitmap;
  }],
  ['an old bitmap whose name differs only in case', (layer) => {
    layer.makeBitmap(kBitmap.toUpperCase());
    return kBitmap;
  }],
  // The page's volume is under its own name only: the bitmap's name is its.
  ['the volume itself, its own name a link to it', () => kVolume],
]);

const table = ruleTable();

test('the guide\'s table has the page\'s column, and every row the page can hold is set up here', () => {
  assert.ok(table.columns.includes(kColumn), `columns: ${table.columns.join(', ')}`);
  const page = table.columns.indexOf(kColumn);
  for (const [what, cells] of table.rows) {
    const none = cells[page].split(' (')[0] === 'none';
    assert.equal(kSetUps.has(what), !none, `"${what}": "${cells[page]}"`);
  }
  for (const what of kSetUps.keys()) assert.ok(table.rows.has(what), `the guide's table has no row "${what}"`);
});

for (const [what, setUp] of kSetUps) {
  test(`the page's folder: ${what}`, () => {
    const cell = table.rows.get(what)[table.columns.indexOf(kColumn)];
    const outcome = cell.split(' (')[0];
    const folder = folderOf();
    const layer = layerOn(folder);
    const volume = layer.open(kVolume, false);
    assert.equal(volume.answer, 0, 'the volume opens');
    const name = setUp(layer);
    const before = layer.names();
    const madeBefore = folder.made.length;
    const {answer} = layer.open(name, true, volume.handle);
    switch (outcome) {
      case 'refused':
        // -5: "File access denied", and nothing made.
        assert.equal(answer, -5, cell);
        assert.equal(folder.made.length, madeBefore);
        break;
      case 'made':
      case 'replaced':
      case 'made beside it':
        assert.equal(answer, 0, cell);
        assert.equal(folder.made.length, madeBefore + 1);
        assert.equal(folder.made.at(-1).name, name, 'the bitmap is made under its exact name');
        // What stood there stays in the folder's list under its own name;
        // a bitmap of the same name was one of the page's already.
        assert.deepEqual(layer.names(), [...new Set([...before, name])]);
        assert.equal(before.includes(name), outcome === 'replaced', `${cell}: names before: ${before.join(', ')}`);
        break;
      default:
        assert.fail(`"${what}": the page's cell "${cell}" is no outcome its folder has`);
    }
  });
}
