// The page's state and status texts under node, without a browser: the
// scripts web/status_text.js and web/page_state.js, loaded as the page loads
// them (plain scripts sharing one global scope), given the worker's messages
// of made-up runs. Run by ctest in the WebAssembly build with the tests.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {describe, test} from 'node:test';
import vm from 'node:vm';

const kWeb = new URL('../../web/', import.meta.url);

// The scripts in one context, with the browser's Blob and a File's size,
// and one row of the README's table of messages (the build makes the whole
// table); what they define is read back by name.
function loadPage() {
  const celdumpMessages = {'Read beyond end of file': {meaning: 'the volume ends inside an entry', todo: '—'}};
  const context = vm.createContext({Blob, URLSearchParams, TextEncoder, celdumpMessages});
  for (const name of ['status_text.js', 'page_state.js', 'report_explained.js']) {
    vm.runInContext(fs.readFileSync(new URL(name, kWeb), 'utf8'), context, {filename: name});
  }
  return (name) => vm.runInContext(name, context);
}
const page = loadPage();
const kMiB = 1024 * 1024;

const bytes = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const line = (offset, packed) =>
  `${offset.toString(16).toUpperCase().padStart(8, '0')} : ${packed.toString(16).toUpperCase().padStart(8, '0')} -> ` +
  `${packed.toString(16).toUpperCase().padStart(8, '0')}\r\n`;

// A run of a volume of `size` bytes to which the worker handed `text` and
// one bitmap for each name of `bitmaps` (their bytes do not matter here).
function runOf({size, text, bitmaps = [], runMs = 0, name = 'volume', sample = false}) {
  const run = page('newRun')({name, size}, 256 * kMiB, {sample});
  page('runStarted')(run, {volumeSize: size, source: 'file'});
  const items = bitmaps.map((name) => ({name, segment: null, offset: 0, length: 0, complete: true, width: 1,
                                        height: 1}));
  page('addOutput')(run, {text: bytes(text), lines: (text.match(/\n/g) || []).length, bitmapBytes: null,
                          bitmaps: items});
  run.runMs = runMs;
  return run;
}

describe('the budget the address asks for', () => {
  // given: the address's number is taken, and is the most kept on disk too.
  const cases = [
    {search: '', bytes: 256 * kMiB, asked: '', given: false},
    {search: '?budget=1', bytes: 1 * kMiB, asked: '', given: true},
    {search: '?budget=100', bytes: 100 * kMiB, asked: '', given: true},
    {search: '?budget=256', bytes: 256 * kMiB, asked: '', given: true},
    // More than every engine holds: the most, and the page says what was asked.
    {search: '?budget=257', bytes: 256 * kMiB, asked: '257', given: true},
    {search: '?budget=4096', bytes: 256 * kMiB, asked: '4096', given: true},
    {search: '?budget=1e300', bytes: 256 * kMiB, asked: '1e300', given: false},
    {search: '?budget=99999999999999999999999', bytes: 256 * kMiB, asked: '99999999999999999999999', given: true},
    // No whole number of MiB from 1: the default, said so.
    {search: '?budget=0', bytes: 256 * kMiB, asked: '0', given: false},
    {search: '?budget=-5', bytes: 256 * kMiB, asked: '-5', given: false},
    {search: '?budget=1.5', bytes: 256 * kMiB, asked: '1.5', given: false},
    {search: '?budget=Infinity', bytes: 256 * kMiB, asked: 'Infinity', given: false},
    {search: '?budget=', bytes: 256 * kMiB, asked: '', given: false},
    {search: '?budget=abc', bytes: 256 * kMiB, asked: 'abc', given: false},
  ];
  for (const {search, bytes: expected, asked, given} of cases) {
    test(search || '(none)', () => {
      assert.deepEqual({...page('outputBudget')(search)}, {bytes: expected, asked, given});
    });
  }
  test('said on the page', () => {
    const say = page('celdumpStatusText').budget;
    assert.equal(say({budgetText: '1 MiB', asked: '', maxText: '256 MiB'}), 'at most 1 MiB');
    assert.match(say({budgetText: '256 MiB', asked: '4096', maxText: '256 MiB'}),
                 /^at most 256 MiB \(the address asks for "budget=4096"; .* up to 256 MiB/);
  });
});

describe('a run that ends with status 0: the entries listed against the file', () => {
  const listing = line(0, 0x28) + line(0x35, 0x1256) + line(0x1298, 0x64);
  const end = 0x1298 + 13 + 0x64;
  const told = '3 entries listed, 0 bitmaps written in under 0.1 s.';
  // fit: what the page makes of the file; status: what it says, all of it
  // or its beginning.
  const cases = [
    {what: 'the last entry ends at the file\'s end', size: end, fit: 'whole',
     status: `Done with volume (4.8 KiB): ${told}`},
    {what: 'a volume cut short inside its last entry', size: end - 72, fit: 'cutShort',
     status: 'Not a whole volume: volume (4.7 KiB) is cut short: its last entry should end at byte 4,873, and ' +
             'the file ends 72 bytes before that, at byte 4,801. Or it is not a resource volume. The program ' +
             `ended normally all the same (status 0): ${told}`},
    {what: 'bytes after the last entry, too few for another', size: end + 5, fit: 'strayBytes',
     status: 'Not a whole volume: volume (4.8 KiB) has 5 bytes after the end of its last entry (byte 4,873 of ' +
             '4,878), too few for another entry: stray bytes, or a volume cut inside the header of its next ' +
             `entry. The program ended normally all the same (status 0): ${told}`},
    {what: 'one byte after it', size: end + 1, fit: 'strayBytes',
     status: /^Not a whole volume: volume \(4\.8 KiB\) has 1 byte after the end of its last entry/},
    // Where a file stops being a volume cut short: its entries ask for more
    // than twice what it holds.
    {what: 'half of the entries\' bytes in the file', size: end / 2 + 0.5, fit: 'cutShort',
     status: /^Not a whole volume: volume \(2\.4 KiB\) is cut short: its last entry should end at byte 4,873, and the file ends 2,436 bytes before/},
    {what: 'less than half', size: end / 2 - 0.5, fit: 'tooSmall',
     status: /^Not a whole volume: volume \(2\.4 KiB\) is far too small for a resource volume: read as one, its entries would reach byte 4,873, more than 2 times its size\./},
  ];
  for (const {what, size, fit, status} of cases) {
    test(what, () => {
      const run = runOf({size, text: listing});
      page('runReturned')(run, {status: 0, runMs: 40});
      assert.equal(run.phase, 'done');
      assert.deepEqual({...page('volumeFit')(run)}, {kind: fit, end, size});
      const counts = page('runCounts')(run);
      const texts = page('celdumpStatusText');
      const text = fit === 'whole' ? texts.done(counts) : texts.notWhole({...counts, fit: page('volumeFit')(run)});
      if (typeof status === 'string') assert.equal(text, status);
      else assert.match(text, status);
    });
  }
  test('a file that is no volume: what it is, before what the program did', () => {
    // The eight bytes that begin every PNG file, read as an entry's header.
    const run = runOf({size: 3262, text: '00000000 : 1A0A0D47 -> 0000000A\r\n', name: 'picture.png'});
    page('runReturned')(run, {status: 0, runMs: 1234});
    const fit = page('volumeFit')(run);
    assert.equal(fit.kind, 'tooSmall');
    assert.equal(page('celdumpStatusText').notWhole({...page('runCounts')(run), fit}),
                 'Not a whole volume: picture.png (3.2 KiB) is far too small for a resource volume: read as one, ' +
                 'its entries would reach byte 436,866,388, more than 133,925 times its size. It is most likely ' +
                 'another kind of file, or only a small part of a volume. The program ended normally all the same ' +
                 '(status 0): 1 entry listed, 0 bitmaps written in 1.2 s.');
  });
});

describe('every moment of a run names the file', () => {
  // Each text of a run on `file`, as the view asks for it.
  const texts = () => page('celdumpStatusText');
  const listing = line(0, 0x28) + line(0x35, 0x1256);
  const moments = [
    {what: 'reading', say: (run) => texts().reading(page('runCounts')(run))},
    {what: 'running', say: (run) => texts().running(page('runCounts')(run))},
    {what: 'done', say: (run) => texts().done(page('runCounts')(run))},
    {what: 'not a whole volume', say: (run) => texts().notWhole({...page('runCounts')(run),
                                                                   fit: {kind: 'cutShort', end: 9000, size: 8000}})},
    {what: 'failed', say: (run) => texts().failed({...page('runCounts')(run), message: 'Read beyond end of file'})},
    {what: 'stopped', end: (run) => page('endRun')(run, 'stopped'), say: (run) => texts().stopped(page('runCounts')(run))},
    {what: 'over the budget', end: (run) => page('endRun')(run, 'overBudget'),
     say: (run) => texts().overBudget({...page('runCounts')(run), budgetText: '256.0 MiB'})},
    {what: 'not run', end: (run) => page('notRun')(run, 'no worker'),
     say: (run) => texts().notRun({...page('runCounts')(run), why: run.failure})},
    {what: 'the file changed', end: (run) => page('notRun')(run, 'could not be read', 'NotReadableError'),
     say: (run) => texts().fileChanged(page('runCounts')(run))},
  ];
  const files = [
    {name: 'quest disk 1.vol', sample: false, size: 1536, named: 'quest disk 1.vol (1.5 KiB)'},
    {name: 'sample.000', sample: true, size: 7340, named: 'the sample volume (7.2 KiB)'},
    {name: 'big.vol', sample: false, size: 3 * 1024 * 1024 * 1024 + 1, named: 'big.vol (3.0 GiB)'},
  ];
  for (const {what, end, say} of moments) {
    for (const {name, sample, size, named} of files) {
      test(`${what}: ${name}`, () => {
        const run = runOf({size, text: listing, name, sample});
        if (end) end(run);
        const said = say(run);
        assert.ok(said.toLowerCase().includes(named.toLowerCase()), said);
        if (sample) assert.ok(!said.includes(name), `the sample is named as such: ${said}`);
      });
    }
  }
});

describe('at the page\'s limit: how much of the volume the run covered, and where the rest is', () => {
  const listing = line(0, 0x28) + line(0x35, 0x1256) + line(0x1298, 0x64);
  // message: the worker's overBudget message; limit: what the page then says
  // it kept.
  const cases = [
    {what: 'a worker that says nothing of its store: memory', message: {type: 'overBudget', budget: 256 * kMiB},
     store: 'memory', limit: 256 * kMiB,
     said: 'Stopped: the program\'s output passed 256.0 MiB, the most this page keeps in memory. The run covered ' +
           '3 entries of big.vol (100.0 MiB), its first 4,873 bytes (under 1%), with 2 bitmaps written, all shown ' +
           'below.'},
    {what: 'memory', message: {type: 'overBudget', budget: 64 * kMiB, store: 'memory'}, store: 'memory',
     limit: 64 * kMiB, said: /^Stopped: the program's output passed 64\.0 MiB, the most this page keeps in memory\./},
    {what: 'disk', message: {type: 'overBudget', budget: 12 * 1024 * kMiB, store: 'disk'}, store: 'disk',
     limit: 12 * 1024 * kMiB,
     said: /^Stopped: the program's output passed 12\.0 GiB, the storage this browser grants this page\. The run covered 3 entries/},
    // On disk at the budget the page's address asks for, which is less than
    // the grant.
    {what: 'disk, at the address\'s budget', message: {type: 'overBudget', budget: 64 * kMiB, store: 'disk', asked: true},
     store: 'disk', limit: 64 * kMiB,
     said: /^Stopped: the program's output passed 64\.0 MiB, the most the page's address asks it to keep on disk\. /},
  ];
  for (const {what, message, store, limit, said} of cases) {
    test(what, () => {
      const run = runOf({size: 100 * kMiB, text: listing, name: 'big.vol',
                         bitmaps: ['00000042_00.bmp', '00000042_01.bmp']});
      page('endRun')(run, 'overBudget', message);
      assert.equal(run.store, store);
      assert.equal(run.limit, limit);
      const texts = page('celdumpStatusText');
      const text = texts.overBudget({...page('runCounts')(run), budgetText: texts.size(run.limit)});
      if (typeof said === 'string') assert.equal(text, said);
      else assert.match(text, said);
      // The help: the console programs, each a link into the README; on
      // disk, the room the browser grants too.
      const help = texts.overBudgetHelp({store: run.store});
      const links = help.filter((part) => typeof part !== 'string');
      assert.deepEqual([...links.map((part) => part.text)], ['the npm package', 'celdump.exe', 'the Debian package']);
      const words = help.map((part) => (typeof part === 'string' ? part : part.text)).join('');
      assert.equal(words.includes('free room on this disk'), store === 'disk', words);
    });
  }
  // Before the program printed a line: what it wrote, or that there is
  // nothing to show.
  const before = [
    {what: 'bitmaps of a picture whose line the program still held', text: '', bitmaps: ['0000000D_00.bmp'],
     said: 'Stopped: the program\'s output passed 1.0 MiB, the most this page keeps in memory. The run stopped ' +
           'before the program had printed the first line of the listing of asks.vol (4.1 KiB), with 1 bitmap ' +
           'written, all shown below. The listing lacks the line of the last picture with bitmaps here: the ' +
           'program had not yet printed it when the run ended.'},
    {what: 'nothing written', text: '', bitmaps: [],
     said: 'Stopped: the program\'s output passed 1.0 MiB, the most this page keeps in memory. The run stopped ' +
           'before the program had printed the first line of the listing of asks.vol (4.1 KiB), with 0 bitmaps ' +
           'written.'},
  ];
  for (const {what, text, bitmaps, said} of before) {
    test(what, () => {
      const run = runOf({size: 4200, text, name: 'asks.vol', bitmaps});
      page('endRun')(run, 'overBudget', {type: 'overBudget', budget: kMiB});
      const texts = page('celdumpStatusText');
      assert.equal(texts.overBudget({...page('runCounts')(run), budgetText: texts.size(run.limit)}), said);
    });
  }
  test('the share covered, as a person reads it', () => {
    const covered = (read, size) => /\(([^)]*)\), with/.exec(page('celdumpStatusText').overBudget(
        {read, size, entries: 1, bitmaps: 0, unlisted: 0, file: {name: 'v', size}, budgetText: '1.0 MiB'}))[1];
    assert.deepEqual([covered(0, 1000), covered(9, 1000), covered(10, 1000), covered(999, 1000), covered(1000, 1000)],
                     ['0%', 'under 1%', '1%', '99%', '99%']);
  });
});

describe('the names of the files the page saves, from the chosen file\'s', () => {
  const cases = [
    ['ressci.000', 'ressci'],
    ['sample.000', 'sample'],
    ['RESSCI.000', 'RESSCI'],
    ['volume', 'volume'],
    ['archive.tar.gz', 'archive.tar'],
    ['my volume (copy 2).dat', 'my-volume-copy-2'],
    ['a:b*c?d"e<f>g|h\\i.vol', 'a-b-c-d-e-f-g-h-i'],
    ['böse Datei.vol', 'böse-Datei'],
    ['.hidden', 'hidden'],
    ['...', 'celdump'],
    ['***.vol', 'celdump'],
    ['-._ x _.-.vol', 'x'],
    ['\u{1F600}\u{1F600}.vol', 'celdump'],
    [`${'x'.repeat(100)}.vol`, 'x'.repeat(64)],
    [`${'é'.repeat(63)}-.vol`, 'é'.repeat(63)],
  ];
  for (const [fileName, base] of cases) {
    test(JSON.stringify(fileName), () => {
      const run = page('newRun')({name: fileName, size: 1}, kMiB);
      assert.equal(page('zipName')(run), `${base}-bitmaps.zip`);
      assert.equal(page('listingName')(run), `${base}-listing.txt`);
    });
  }
});

describe('a file the browser can no longer read', () => {
  const cases = [
    {errorName: 'NotReadableError', changed: true},
    {errorName: 'NotFoundError', changed: true},
    {errorName: 'AbortError', changed: true},
    {errorName: 'RangeError', changed: false},
    {errorName: undefined, changed: false},
  ];
  for (const {errorName, changed} of cases) {
    test(String(errorName), () => {
      const run = runOf({size: 4096, text: '', name: 'quest.vol'});
      page('notRun')(run, 'The requested file could not be read.', errorName);
      assert.equal(run.phase, 'notRun');
      assert.equal(run.fileChanged, changed);
      const texts = page('celdumpStatusText');
      const said = changed ? texts.fileChanged(page('runCounts')(run)) :
                             texts.notRun({...page('runCounts')(run), why: run.failure});
      assert.equal(said, changed ?
          'The file quest.vol (4.0 KiB) could no longer be read: the browser refuses to read a file that was ' +
          'changed, moved or removed since it was chosen. Choose it again to run the program on it as it is now.' :
          'The program could not be run on quest.vol (4.0 KiB): The requested file could not be read.');
    });
  }
});

describe('counts and times as a person reads them', () => {
  const say = () => page('celdumpStatusText');
  const cases = [
    {counts: {read: 1, size: 1, entries: 895438, bitmaps: 1234567, runMs: 99, file: {name: 'v', size: 1}},
     done: 'Done with v (1 byte): 895,438 entries listed, 1,234,567 bitmaps written in under 0.1 s.'},
    {counts: {read: 1, size: 1, entries: 1, bitmaps: 1, runMs: 100, file: {name: 'v', size: 1023}},
     done: 'Done with v (1,023 bytes): 1 entry listed, 1 bitmap written in 0.1 s.'},
    {counts: {read: 1, size: 1, entries: 999, bitmaps: 1000, runMs: 61449, file: {name: 'v', size: 1024}},
     done: 'Done with v (1.0 KiB): 999 entries listed, 1,000 bitmaps written in 61.4 s.'},
  ];
  for (const {counts, done} of cases) test(done, () => assert.equal(say().done(counts), done));
});

describe('a run the page ended', () => {
  // The sample's first picture (payload at 0x42, entry 0x35), three cels.
  const cels = ['00000042_00.bmp', '00000042_01.bmp', '00000042_02.bmp'];
  const cases = [
    {what: 'in the middle of a line, the picture\'s line printed', text: line(0, 0x28) + line(0x35, 0x1256) + '0000',
     bitmaps: cels, cut: '0000', unlisted: 0, entries: 2},
    {what: 'the picture\'s line still inside the program', text: line(0, 0x28), bitmaps: cels, cut: '',
     unlisted: 1, entries: 1},
    {what: 'nothing printed yet', text: '', bitmaps: cels, cut: '', unlisted: 1, entries: 0},
    {what: 'two pictures\' lines still inside the program', text: line(0, 0x28),
     bitmaps: [...cels, '00001316_00.bmp'], cut: '', unlisted: 2, entries: 1,
     said: 'The listing lacks the lines of the last 2 pictures with bitmaps here: the program had not yet printed ' +
           'them when the run ended.'},
    {what: 'a half first line', text: '0000000', bitmaps: [], cut: '0000000', unlisted: 0, entries: 0},
  ];
  for (const phase of ['stopped', 'overBudget']) {
    for (const {what, text, bitmaps, cut, unlisted, entries, said: plural} of cases) {
      test(`${phase}: ${what}`, () => {
        const run = runOf({size: 1 << 20, text, bitmaps});
        page('endRun')(run, phase);
        assert.equal(page('isOver')(run), true);
        assert.equal(page('cutLine')(run), cut);
        const counts = page('runCounts')(run);
        assert.equal(counts.unlisted, unlisted);
        assert.equal(counts.entries, entries);
        const said = page('celdumpStatusText')[phase]({...counts, budgetText: '1.0 MiB'});
        assert.ok(said.includes(' volume (1.0 MiB)'), said);
        assert.equal(said.includes(' The listing lacks the line of the last picture with bitmaps here: the program ' +
                                   'had not yet printed it when the run ended.'), unlisted === 1, said);
        if (plural) assert.ok(said.endsWith(` ${plural}`), said);
      });
    }
  }
  test('the run\'s whole output is in the listing Blob', async () => {
    const text = line(0, 0x28) + '0000';
    const run = runOf({size: 1 << 20, text});
    page('endRun')(run, 'stopped');
    assert.equal(await page('listingBlob')(run).text(), text);
    assert.equal(page('shownListing')(run), text);
  });
});

describe('one vocabulary for how a run ends', () => {
  test('every phase is a key of the status text', () => {
    const texts = page('celdumpStatusText');
    for (const phase of ['reading', 'running', ...page('kEndPhases')]) {
      assert.equal(typeof texts[phase], 'function', `celdumpStatusText.${phase}`);
    }
  });
  test('one name for each count', () => {
    const run = runOf({size: 13, text: line(0, 0), bitmaps: ['0000000D_00.bmp']});
    const counts = page('runCounts')(run);
    assert.equal(counts.bitmaps, 1);
    assert.equal(counts.cels, undefined, 'the bitmaps counted once, as bitmaps');
    assert.match(page('celdumpStatusText').running(counts), / 1 bitmap so far…$/);
  });
  const ends = [
    {what: 'main returned 0', end: (run) => page('runReturned')(run, {status: 0, runMs: 1}), phase: 'done'},
    {what: 'main returned 1 (the report)', end: (run) => page('runReturned')(run, {status: 1, runMs: 1}),
     phase: 'failed'},
    {what: 'the budget', end: (run) => page('endRun')(run, 'overBudget'), phase: 'overBudget'},
    {what: 'Stop', end: (run) => page('endRun')(run, 'stopped'), phase: 'stopped'},
    {what: 'not run', end: (run) => page('notRun')(run, 'no worker'), phase: 'notRun'},
  ];
  for (const {what, end, phase} of ends) {
    test(what, () => {
      const run = runOf({size: 13, text: ''});
      assert.equal(page('isOver')(run), false);
      end(run);
      assert.equal(run.phase, phase);
      assert.equal(page('isOver')(run), true);
    });
  }
});

describe('the bitmaps of a batch: a view of the start of the worker\'s buffer', () => {
  // Bitmaps of 5 and 3 bytes in a view that begins `byteOffset` bytes into
  // its buffer and ends before the buffer does (the rest is garbage).
  for (const byteOffset of [0, 7]) {
    test(`the view begins ${byteOffset} bytes into its buffer`, async () => {
      const buffer = new Uint8Array(64).fill(0xee);
      buffer.set([1, 2, 3, 4, 5, 6, 7, 8], byteOffset);
      const view = buffer.subarray(byteOffset, byteOffset + 8);
      const run = page('newRun')({name: 'volume', size: 1}, 256 * kMiB);
      const item = (name, offset, length) => ({name, segment: null, offset, length, complete: false, width: 0,
                                               height: 0});
      page('addOutput')(run, {text: new Uint8Array(0), lines: 0, bitmapBytes: view,
                              bitmaps: [item('00000042_00.bmp', 0, 5), item('00000042_01.bmp', 5, 3)]});
      const read = async (bitmap) => [...new Uint8Array(await page('bitmapBlob')(bitmap).arrayBuffer())];
      assert.deepEqual(await read(run.bitmaps[0]), [1, 2, 3, 4, 5]);
      assert.deepEqual(await read(run.bitmaps[1]), [6, 7, 8]);
      assert.equal(run.bitmaps[0].blob.size, 8, 'the Blob holds the view\'s bytes only');
    });
  }
});

describe('bitmaps on disk: each joins the run once its file may be read, in the order they came', () => {
  const item = (name, segment, offset, length) => ({name, segment, offset, length, complete: true, width: 1,
                                                    height: 1});
  // Two files of the run's folder, as the page takes them: the bytes of
  // each bitmap are its name's first letter, `length` times.
  const files = {
    'bitmaps-00': new Blob(['aaabb']),
    'bitmaps-01': new Blob(['ccccd']),
  };
  const taken = (...names) => new Map(names.map((name) => [name, files[name]]));
  const message = (bitmaps, readable, bitmapBytes = null) =>
    ({text: new Uint8Array(0), lines: 0, bitmapBytes, bitmaps, readable});
  const read = async (bitmap) => new TextDecoder().decode(await page('bitmapBlob')(bitmap).arrayBuffer());
  const shown = async (run) => Promise.all(run.bitmaps.map(async (bitmap) => `${bitmap.name}=${await read(bitmap)}`));

  test('waiting for their file, then read from it; one in memory waits behind them', async () => {
    const run = page('newRun')({name: 'volume', size: 1}, 256 * kMiB);
    page('addOutput')(run, message([item('a', 'bitmaps-00', 0, 3), item('b', 'bitmaps-00', 3, 2)], []));
    assert.equal(run.bitmaps.length, 0, 'none may be read yet');
    page('addOutput')(run, message([item('c', 'bitmaps-01', 0, 4)], ['bitmaps-00']), taken('bitmaps-00'));
    assert.deepEqual(await shown(run), ['a=aaa', 'b=bb']);
    // Handed over in memory while one on disk still waits: it comes after.
    page('addOutput')(run, message([item('m', null, 0, 2)], [], new TextEncoder().encode('mm')));
    assert.deepEqual(await shown(run), ['a=aaa', 'b=bb']);
    page('addOutput')(run, message([item('d', 'bitmaps-01', 4, 1)], ['bitmaps-01']), taken('bitmaps-01'));
    assert.deepEqual(await shown(run), ['a=aaa', 'b=bb', 'c=cccc', 'm=mm', 'd=d']);
    assert.equal(run.unread.length, 0);
  });

  test('many that may be read at once join a few at a time, in order', async () => {
    const run = page('newRun')({name: 'volume', size: 1}, 256 * kMiB);
    const items = [item('a', 'bitmaps-00', 0, 3), item('b', 'bitmaps-00', 3, 2), item('c', 'bitmaps-01', 0, 4)];
    assert.equal(page('addOutput')(run, message(items, ['bitmaps-00', 'bitmaps-01']),
                                   taken('bitmaps-00', 'bitmaps-01'), 2), true, 'more are left');
    assert.deepEqual(await shown(run), ['a=aaa', 'b=bb']);
    assert.equal(page('keepReadable')(run, 2), false, 'none is left');
    assert.deepEqual(await shown(run), ['a=aaa', 'b=bb', 'c=cccc']);
  });

  test('a name written again holds what was written last', async () => {
    const run = page('newRun')({name: 'volume', size: 1}, 256 * kMiB);
    page('addOutput')(run, message([item('a', 'bitmaps-00', 0, 3), item('a', 'bitmaps-00', 3, 2)], ['bitmaps-00']),
                      taken('bitmaps-00'));
    assert.deepEqual(await shown(run), ['a=bb']);
  });

  for (const phase of ['stopped', 'overBudget']) {
    test(`${phase}: what may not be read is not kept`, async () => {
      const run = page('newRun')({name: 'volume', size: 1}, 256 * kMiB);
      page('addOutput')(run, message([item('a', 'bitmaps-00', 0, 3), item('c', 'bitmaps-01', 0, 4)],
                                     ['bitmaps-00']), taken('bitmaps-00'));
      if (phase === 'stopped') page('endRun')(run, phase);
      else page('endRun')(run, phase, {budget: 5 * kMiB, store: 'disk'});
      assert.deepEqual(await shown(run), ['a=aaa']);
      assert.equal(run.unread.length, 0);
      assert.equal(page('runCounts')(run).bitmaps, 1);
    });
  }

});

describe('the report\'s location where the browser does not tell it', () => {
  const reportAt = (location) => `Exception EInOutError in module celdump at ${location}.\r\nRead beyond end of file.\r\n`;
  // locationKnown as the done message has it (undefined: a message without it).
  const cases = [
    {what: 'a browser that tells it', location: '000067EA', locationKnown: true, words: false},
    {what: 'a browser that does not', location: '00000000', locationKnown: false, words: true},
    {what: 'a done message that does not say', location: '000067EA', locationKnown: undefined, words: false},
  ];
  for (const {what, location, locationKnown, words} of cases) {
    test(what, () => {
      const run = runOf({size: 1 << 20, text: line(0, 0x28) + reportAt(location)});
      page('runReturned')(run, {status: 1, runMs: 1, locationKnown});
      assert.equal(run.phase, 'failed');
      const report = page('report')(run);
      assert.equal(report, reportAt(location));
      const explain = page('celdumpReport');
      assert.equal(explain.locationOf(report), location);
      const explained = explain.explain(report, {locationKnown: run.locationKnown});
      assert.equal(explained.message, 'Read beyond end of file');
      assert.equal(explained.meaning, 'The volume ends inside an entry.');
      if (words) {
        assert.match(explained.location, new RegExp(`^This browser does not tell where in the program the check ` +
                                                    `was made: the ${location} in the report is not a real location\\. ` +
                                                    '.*another browser or with the console program celdump'));
      } else {
        assert.equal(explained.location, '');
      }
    });
  }
  test('no report, nothing to explain', () => {
    assert.equal(page('celdumpReport').explain('00000000 : 00000028 -> 00000028\r\n', {locationKnown: false}), null);
  });
});

test('a file whose size changed since it was chosen: the page\'s words, the browser\'s aside', () => {
  const run = runOf({size: 7340, text: '', name: 'quest.vol'});
  page('fileChanged')(run, 'its size is now 0 bytes, not 7340');
  assert.deepEqual({phase: run.phase, fileChanged: run.fileChanged}, {phase: 'notRun', fileChanged: true});
  assert.match(page('celdumpStatusText').fileChanged(page('runCounts')(run)), /^The file quest\.vol \(7\.2 KiB\) could no longer be read: /);
});
