// What the page says, in three browser engines (testing/web/engines.mjs):
// the file it read, named in every state of a run; a file that is not a
// whole volume, told first as a warning of its own role and look; the README
// opened beside the page, the run still there, from disk and served; how
// much of the volume a run stopped at the page's limit covered, and where
// the rest is; a file changed on disk, told in the page's words; and the
// previews of the largest cels the budget keeps, with the browser's memory
// within the README's bound.
//
// Run by ctest in the WebAssembly build (tests/web/CMakeLists.txt), with the
// environment of the page's other browser test.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {pathToFileURL} from 'node:url';

import {kEngines, launch} from '../../testing/web/engines.mjs';
import {sampleTree} from '../../testing/web/process_memory.mjs';
import {serveFolder} from '../../testing/web/static_server.mjs';
import {axeViolations} from './page_checks.mjs';

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: ctest runs this test in the WebAssembly build`);
  return value;
}

const pageDir = setting('CELDUMP_PAGE_DIR');
const nodeModules = setting('CELDUMP_NODE_MODULES');
const makeSampleVolume = setting('CELDUMP_MAKE_SAMPLE_VOLUME');
const makeBenchVolume = setting('CELDUMP_MAKE_BENCH_VOLUME');
const browsers = {
  puppeteer: createRequire(path.join(nodeModules, 'index.js'))('puppeteer-core'),
  chromium: setting('CELDUMP_CHROMIUM'),
  firefox: setting('CELDUMP_FIREFOX'),
  webkitDriver: setting('CELDUMP_WEBKIT_DRIVER'),
  miniBrowser: setting('CELDUMP_MINIBROWSER'),
  xvfb: setting('CELDUMP_XVFB'),
};
const engines = process.env.CELDUMP_WEB_ENGINES ? process.env.CELDUMP_WEB_ENGINES.split(',') : kEngines;

const kEndStates = ['done', 'failed', 'overBudget', 'stopped', 'notRun'];
const kRunTimeoutMs = 300000;
// The browser's processes together, at most, with the preview of a cel just
// under the budget on screen: the README's bound. A preview decoded by the
// browser from the bitmap (4 bytes a pixel) took them to 2.5 to 4.9 GiB.
const kPreviewMemoryBoundMiB = 1.6 * 1024;

let work;
const volumes = {};

function makeVolume(name, fileName, command, ...operands) {
  const volumePath = path.join(work, 'volumes', fileName);
  const made = spawnSync(command, [...operands, volumePath], {stdio: 'inherit'});
  assert.equal(made.status, 0, `${command} ${operands.join(' ')}`);
  volumes[name] = volumePath;
}

// ---- in the page -------------------------------------------------------------

// What the page says now, region by region, and how each looks.
function pageWords() {
  const region = (id) => {
    const element = document.getElementById(id);
    const style = getComputedStyle(element);
    return {text: element.textContent, role: element.getAttribute('role') || '', shown: element.offsetHeight > 0,
            colour: style.color, background: style.backgroundColor, border: style.borderLeftColor,
            borderWidth: style.borderLeftWidth};
  };
  // Whether the run shown is one begun since the test last marked one
  // (markRun): the state of the run before it is not taken for its end.
  const fresh = typeof current !== 'undefined' && current !== null && current !== window.runBefore;
  return {state: fresh ? document.body.dataset.state : 'before', title: document.title, status: region('status'),
          warning: region('warning'), alert: region('stopped'),
          // Which comes first in the page: the warning or the listing.
          warningFirst: !!(document.getElementById('warning').compareDocumentPosition(document.getElementById('listing')) &
                           Node.DOCUMENT_POSITION_FOLLOWING),
          listing: document.getElementById('listing').textContent,
          report: document.getElementById('report').textContent, href: location.href};
}

// Notes every text of the status line (a live region, rewritten as the run goes).
function watchStatus() {
  window.statusSeen = [];
  const status = document.getElementById('status');
  new MutationObserver(() => window.statusSeen.push(status.textContent))
      .observe(status, {childList: true, characterData: true, subtree: true});
}

// ---- driving the page --------------------------------------------------------

async function openTab(engine, url) {
  const tab = await launch(engine, browsers, work);
  try {
    await tab.goto(url);
  } catch (error) {
    await tab.close();
    throw error;
  }
  return tab;
}

async function waitFor(tab, what, read, done) {
  const started = Date.now();
  for (;;) {
    const seen = await tab.read(read);
    if (done(seen)) return seen;
    assert.ok(Date.now() - started < kRunTimeoutMs, `${what}: ${JSON.stringify(seen).slice(0, 400)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Waits until one of the browser's other tabs answers `read` with something.
async function waitForOtherTab(tab, what, read) {
  const started = Date.now();
  for (;;) {
    const found = (await tab.otherTabs(read)).find((answer) => answer);
    if (found) return found;
    assert.ok(Date.now() - started < kRunTimeoutMs, what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Marks the run the page shows now, before another is begun: its end is not
// the next one's.
function markRun(tab) {
  return tab.evaluate(() => {
    window.runBefore = typeof current === 'undefined' ? null : current;
  });
}

const waitForEnd = (tab) => waitFor(tab, 'the run did not end', pageWords, (seen) => kEndStates.includes(seen.state));

async function runVolume(tab, name) {
  await markRun(tab);
  await tab.upload('#volume-input', volumes[name]);
  return waitForEnd(tab);
}

// The file's name and size, as the page names it: the name, then its size in
// bytes, KiB or MiB.
function named(fileName) {
  return new RegExp(`${fileName.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} \\([\\d.,]+ (?:bytes|KiB|MiB)\\)`);
}

// The warning of a file that is not a whole volume: first, in a region of
// its own (an alert, shown, the status line and the failure's alert empty),
// with a look of its own (a background and a border that neither the status
// line nor the failure's alert has, in a colour of neither).
function assertWarning(words, {fileName, is}) {
  const {status, warning, alert} = words;
  assert.equal(words.state, 'done');
  assert.equal(warning.role, 'alert');
  assert.ok(warning.shown, 'the warning is shown');
  assert.ok(!status.shown && status.text === '', `the status line, beside the warning: "${status.text}"`);
  assert.equal(alert.text, '', 'no failure\'s alert');
  assert.ok(words.warningFirst, 'the warning before the listing');
  assert.match(warning.text, new RegExp(`^Not a whole volume: ${named(fileName).source} ${is}`));
  assert.match(warning.text, / The program ended normally all the same \(status 0\): /);
  assert.notEqual(warning.background, 'rgba(0, 0, 0, 0)', 'the warning has a background of its own');
  assert.notEqual(warning.background, status.background);
  assert.notEqual(warning.colour, status.colour, 'the warning\'s words are not in the colour of a success');
  assert.notEqual(warning.colour, alert.colour, 'nor in the colour of a failure');
  assert.notEqual(warning.borderWidth, '0px');
}

// ---- the tests ---------------------------------------------------------------

let served;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'celdump-words-'));
  fs.mkdirSync(path.join(work, 'volumes'));
  makeVolume('sample', 'sample volume.dat', makeSampleVolume);
  const sample = fs.readFileSync(volumes.sample);
  const write = (name, fileName, bytes) => {
    volumes[name] = path.join(work, 'volumes', fileName);
    fs.writeFileSync(volumes[name], bytes);
  };
  // The sample cut inside the last cel of its second picture (the report);
  // cut inside its last entry, a plain one, and with bytes after its end
  // (both end with status 0); a small PNG picture, chosen by mistake.
  write('damaged', 'damaged.vol', sample.subarray(0, sample.length - 70));
  write('cutPlain', 'cut-plain.vol', sample.subarray(0, sample.length - 5));
  write('strayBytes', 'stray-bytes.vol', Buffer.concat([sample, Buffer.from('celdu')]));
  write('foreign', 'picture.png', Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108000000003a7e9b55' +
                                              '0000000a4944415408d763f80f00000101000518d84e0000000049454e44ae426082',
                                              'hex'));
  // Long enough to be seen while it runs, and stopped; many cels from a few
  // bytes, past a budget of 1 MiB at once.
  makeVolume('large', 'large.vol', makeBenchVolume, 'pictures', '400', '512x512');
  makeVolume('manyCels', 'many-cels.vol', makeBenchVolume, 'pictures', '20000', '24x24,24x24,24x24,24x24,24x24');
  makeVolume('asks', 'asks-65535.vol', makeBenchVolume, 'asking', '1', '65535', '64x64');
  // One cel each, just under the budget (sparse files: their pixels take
  // no disk).
  makeVolume('tallCel', 'cel-16000x16700.vol', makeBenchVolume, 'blank', '16000x16700');
  makeVolume('wideCel', 'cel-65535x4095.vol', makeBenchVolume, 'blank', '65535x4095');
  served = await serveFolder(pageDir);
});

after(() => {
  if (served) served.server.close();
  if (work) fs.rmSync(work, {recursive: true, force: true, maxRetries: 10, retryDelay: 200});
});

for (const engine of engines) {
  describe(engine, () => {
    test('every state names the file; a file that is not a whole volume is a warning of its own', async () => {
      const tab = await openTab(engine, served.url);
      try {
        let words = await runVolume(tab, 'sample');
        assert.equal(words.state, 'done');
        assert.match(words.status.text, new RegExp(`^Done with ${named('sample volume.dat').source}: 5 entries listed, `));
        assert.match(words.title, named('sample volume.dat'), 'the tab\'s title');
        assert.equal(words.warning.text, '');

        // The sample that comes with the page says it is the sample.
        await markRun(tab);
        await tab.evaluate(() => document.getElementById('run-sample').click());
        words = await waitForEnd(tab);
        assert.match(words.status.text, /^Done with the sample volume \([\d.]+ KiB\): 5 entries listed, /);

        // What the file is, first, then what the program did.
        const notWhole = [
          {name: 'foreign', fileName: 'picture.png', is: 'is far too small for a resource volume: read as one, its ' +
                                                         'entries would reach byte 436,866,388, more than '},
          {name: 'cutPlain', fileName: 'cut-plain.vol', is: 'is cut short: its last entry should end at byte 7,340, ' +
                                                            'and the file ends 5 bytes before that, at byte 7,335\\.'},
          {name: 'strayBytes', fileName: 'stray-bytes.vol', is: 'has 5 bytes after the end of its last entry \\(byte ' +
                                                                '7,340 of 7,345\\), too few for another entry'},
        ];
        for (const {name, fileName, is} of notWhole) {
          words = await runVolume(tab, name);
          assertWarning(words, {fileName, is});
          assert.ok(words.listing.startsWith('00000000 : '), `${name}: the program's listing below`);
        }
        assert.deepEqual(await axeViolations(tab, nodeModules), [], 'axe-core with the warning');
        // The next run's end is no warning.
        words = await runVolume(tab, 'sample');
        assert.equal(words.warning.text, '');
        assert.ok(!words.warning.shown, 'no warning left of the run before');
        assert.ok(words.status.shown);

        // The failure, as an alert.
        words = await runVolume(tab, 'damaged');
        assert.equal(words.state, 'failed');
        assert.match(words.alert.text, new RegExp(`^Failed on ${named('damaged.vol').source}: Read beyond end of file\\. `));

        // While it runs (for seconds: the words before it runs may last too
        // short a time to be drawn), naming the file.
        await tab.evaluate(watchStatus);
        words = await runVolume(tab, 'large');
        assert.equal(words.state, 'done');
        const seen = await tab.read(() => window.statusSeen);
        assert.ok(seen.some((text) => new RegExp(`^Running on ${named('large.vol').source}: \\d+% of it read, [\\d,]+ ` +
                                                 'bitmaps? so far…$').test(text)), seen.join('\n'));

        // Stopped by the user.
        await markRun(tab);
        await tab.upload('#volume-input', volumes.manyCels);
        await waitFor(tab, 'the run did not start', pageWords, (state) => state.state === 'running');
        await tab.evaluate(() => document.getElementById('stop').click());
        words = await waitForEnd(tab);
        assert.equal(words.state, 'stopped');
        assert.match(words.alert.text, new RegExp(`^Stopped by you at \\d+% of ${named('many-cels.vol').source}: `));
        assert.match(words.title, named('many-cels.vol'));
      } finally {
        await tab.close();
      }
    });

    // A file changed on disk after it was chosen, before the program's first
    // read of it (the file is held, changed, then run). The page never ends
    // with the browser's own words: where the browser refuses to read the
    // file, or gives it another size than it had, the page's words ('words');
    // where it reads it all the same, the run is of the file as it now is, as
    // the console program's would be. Each engine's ends, as they are: a
    // file rewritten to another size, the page's words in Chromium (which
    // refuses it) and Firefox (whose File keeps the size it had), and in
    // WebKit either (it may read the new bytes, within the size the file had
    // when it was chosen); a file removed, the page's
    // words in Firefox and WebKit, and in Chromium an empty file, read as
    // such. (Changed during a run, every engine refuses the next read: the
    // worker's readPiece makes each refusal one error.)
    const rewritten = /^Not a whole volume: changing-rewritten\.vol \([\d.]+ (bytes|KiB)\) is far too small /;
    const removed = /^Failed on changing-removed\.vol \(0 bytes\): Read beyond end of file\. /;
    const kChanged = {
      chromium: {rewritten: ['words'], removed: [removed]},
      firefox: {rewritten: ['words'], removed: ['words']},
      webkit: {rewritten: ['words', rewritten], removed: ['words']},
    };
    for (const how of ['rewritten', 'removed']) {
      test(`a file ${how} on disk after it was chosen`, async () => {
        const tab = await openTab(engine, served.url);
        const changing = path.join(work, 'volumes', `changing-${how}.vol`);
        fs.copyFileSync(volumes.sample, changing);
        try {
          await tab.evaluate(() => {
            window.held = null;
            document.getElementById('volume-input').addEventListener('change', (event) => {
              window.held = event.target.files[0];
              event.stopImmediatePropagation();
            }, {capture: true, once: true});
          });
          await tab.upload('#volume-input', changing);
          await waitFor(tab, 'the file was not chosen', () => !!window.held, (held) => held);
          if (how === 'removed') fs.rmSync(changing);
          else fs.writeFileSync(changing, fs.readFileSync(volumes.foreign));
          await markRun(tab);
          await tab.evaluate(() => runOn(window.held));
          const words = await waitForEnd(tab);
          const said = words.alert.text || words.warning.text || words.status.text;
          const ours = new RegExp(`^The file ${named(`changing-${how}.vol`).source} could no longer be read: ` +
                                  'the browser refuses to read a file that was changed, moved or removed since it ' +
                                  'was chosen\\. Choose it again to run the program on it as it is now\\.$');
          const allowed = kChanged[engine][how];
          const end = ours.test(said) && words.state === 'notRun' ? 'words' :
                      allowed.find((expected) => expected instanceof RegExp && expected.test(said));
          assert.ok(allowed.includes(end), `${engine}, a file ${how}: ${words.state}: ${said}`);
        } finally {
          await tab.close();
          fs.rmSync(changing, {force: true});
        }
      });
    }

    test('at the page\'s limit: how much the run covered, and where the rest is', async () => {
      const tab = await openTab(engine, served.url + 'index.html?budget=1');
      try {
        for (const {name, fileName, covered} of [
          {name: 'asks', fileName: 'asks-65535.vol', covered: false},
          {name: 'manyCels', fileName: 'many-cels.vol', covered: true},
        ]) {
          const words = await runVolume(tab, name);
          assert.equal(words.state, 'overBudget');
          const alert = words.alert.text;
          assert.match(alert, /^Stopped: the program's output passed 1\.0 MiB, the most this page keeps in memory\. /);
          const cover = new RegExp(`The run covered ([\\d,]+) entr(?:y|ies) of ${named(fileName).source}, its first ` +
                                   '([\\d,]+) bytes \\((under 1|\\d+)%\\), with [\\d,]+ bitmaps? written, all shown ' +
                                   'below\\.').exec(alert);
          assert.equal(!!cover, covered, alert);
          if (!cover) {
            assert.match(alert, new RegExp('The run stopped before the program had printed the first line of the ' +
                                           `listing of ${named(fileName).source}, with [\\d,]+ bitmaps? written`));
            continue;
          }
          // The bytes covered end where the last entry listed ends (the whole
          // lines: the run may have ended in the middle of one).
          const lines = words.listing.split('\n').slice(0, -1);
          assert.equal(Number(cover[1].replace(/,/g, '')), lines.length);
          const [offset, packed] = lines[lines.length - 1].split(/ : | -> /).map((field) => parseInt(field, 16));
          assert.equal(Number(cover[2].replace(/,/g, '')), offset + 13 + packed);
        }
        assert.deepEqual(await axeViolations(tab, nodeModules), [], 'axe-core at the limit');
        const help = await tab.read(() => [...document.querySelectorAll('#end-help a')].map((link) =>
          ({text: link.textContent, href: link.getAttribute('href'), target: link.target})));
        assert.deepEqual(help, [
          {text: 'the npm package', href: 'README.html#with-node-the-npm-package', target: '_blank'},
          {text: 'celdump.exe', href: 'README.html#from-the-packages', target: '_blank'},
          {text: 'the Debian package', href: 'README.html#from-the-packages', target: '_blank'},
        ]);
      } finally {
        await tab.close();
      }
    });

    for (const where of ['served', 'from disk']) {
      test(`${where}: the README opens beside the page, readable, and the run stays`, async () => {
        const url = where === 'served' ? served.url : pathToFileURL(pageDir).href + '/index.html';
        const tab = await openTab(engine, url);
        try {
          const before = await runVolume(tab, 'damaged');
          assert.equal(before.state, 'failed');
          // The failure section's link, followed from the keyboard.
          await tab.evaluate(() => document.querySelector('#failure a.readme').focus());
          await tab.press('Enter');
          const readme = await waitForOtherTab(tab, 'no tab of the README opened', () => {
            const heading = document.getElementById('when-something-goes-wrong');
            return location.href.endsWith('README.html#when-something-goes-wrong') && heading ?
              {heading: heading.textContent, tag: heading.tagName, table: document.querySelectorAll('table').length,
               text: document.body.innerText} : null;
          });
          assert.ok(readme, 'the README in a tab of its own');
          assert.deepEqual([readme.heading, readme.tag], ['When something goes wrong', 'H2']);
          assert.ok(readme.table > 0, 'its table of messages, as a table');
          assert.ok(!/\| --- \||\*\*|\]\(#/.test(readme.text), 'no Markdown showing');
          // The page as it was: the same address, the run and its report.
          const after = await tab.read(pageWords);
          assert.deepEqual({state: after.state, href: after.href, alert: after.alert.text, report: after.report,
                            listing: after.listing},
                           {state: before.state, href: before.href, alert: before.alert.text, report: before.report,
                            listing: before.listing});
          // The README as a page, to a person with a screen reader.
          await tab.goto(url.replace(/index\.html$/, '') + 'README.html');
          assert.deepEqual(await axeViolations(tab, nodeModules), [], 'axe-core on README.html');
        } finally {
          await tab.close();
        }
      });
    }

    test('the previews of the largest cels the budget keeps: the memory within the README\'s bound', async () => {
      for (const name of ['tallCel', 'wideCel']) {
        const tab = await openTab(engine, served.url);
        const memory = sampleTree(tab.rootPid);
        try {
          const words = await runVolume(tab, name);
          assert.equal(words.state, 'done', JSON.stringify(words.status));
          await tab.evaluate(() => document.querySelector('#cels figure').scrollIntoView());
          const preview = await waitFor(tab, 'no preview drawn', () => {
            const canvas = document.querySelector('#cels canvas.preview');
            return {state: canvas.dataset.preview, width: canvas.width, height: canvas.height,
                    step: Number(canvas.dataset.step), label: canvas.getAttribute('aria-label')};
          }, (seen) => seen.state === 'drawn' || seen.state === 'none');
          // The bitmap's pixels are its colour table's first colour: so is every
          // pixel of its preview.
          const shown = await tab.read(async () => {
            const head = new Uint8Array(await bitmapBlob(current.bitmaps[0]).slice(54, 58).arrayBuffer());
            const canvas = document.querySelector('#cels canvas.preview');
            const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            let other = 0;
            for (let at = 0; at < pixels.length; at += 4) {
              if (pixels[at] !== head[2] || pixels[at + 1] !== head[1] || pixels[at + 2] !== head[0]) ++other;
            }
            return {other, pixels: pixels.length / 4};
          });
          const peakMiB = Math.round(memory.stop());
          console.log(`figure: ${engine}: ${name}, its preview of ${preview.width} x ${preview.height} (1/${preview.step}) ` +
                      `on screen: the browser's processes at most ${peakMiB} MiB`);
          assert.equal(preview.state, 'drawn');
          assert.ok(preview.width * preview.height <= 1 << 20, `a preview of ${preview.width} x ${preview.height}`);
          assert.deepEqual(shown, {other: 0, pixels: preview.width * preview.height});
          assert.ok(peakMiB < kPreviewMemoryBoundMiB, `${name}: the browser took ${peakMiB} MiB`);
        } finally {
          memory.stop();
          await tab.close();
        }
      }
    });
  });
}
