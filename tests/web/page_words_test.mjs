// What the page says, in each engine, one part each
// (browser.ENGINE.page_words.PART): `states`, the file it read named in every
// state of a run, and a file that is not a whole volume told first, as a
// warning of its own role and look; `changed`, a file changed on disk after
// it was chosen, told in the page's words; `limit`, how much of the volume a
// run stopped at the page's limit covered, and where the rest is; `readme`,
// the README opened beside the page, readable, the run still there, from disk
// and served; `previews`, the previews of the largest cels the budget keeps,
// with the browser's memory within the README's bound.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

import {waitFor as waitUntil} from '../../testing/web/bounded.mjs';
import {openTab, pageTests, recordFigure, runVolume, runWith, settings, volume,
        waitFor} from '../../testing/web/page_session.mjs';
import {sampleTree} from '../../testing/web/process_memory.mjs';
import {assertNoAxeViolation} from './page_checks.mjs';

// The browser's processes together, at most, with the preview of a cel just
// under the budget on screen: the README's bound. A preview decoded by the
// browser from the bitmap (4 bytes a pixel) took them to 2.5 to 4.9 GiB.
const kPreviewMemoryBoundMiB = 1.6 * 1024;

// ---- in the page -------------------------------------------------------------

// What the page says now, region by region, and how each looks.
function pageWords() {
  const region = (id) => {
    const element = document.getElementById(id);
    const style = getComputedStyle(element);
    return {text: element.textContent, role: element.getAttribute('role') || '', shown: element.offsetHeight > 0,
            colour: style.color, background: style.backgroundColor, borderWidth: style.borderLeftWidth};
  };
  return {state: document.body.dataset.state, title: document.title, status: region('status'),
          warning: region('warning'), alert: region('stopped'),
          // Whether the warning comes before the listing in the page.
          warningFirst: !!(document.getElementById('warning').compareDocumentPosition(document.getElementById('listing')) &
                           Node.DOCUMENT_POSITION_FOLLOWING),
          listing: document.getElementById('listing').textContent,
          report: document.getElementById('report').textContent, href: location.href};
}

// Holds the next file chosen in the page's file input instead of running it.
function holdNextFile() {
  window.held = null;
  document.getElementById('volume-input').addEventListener('change', (event) => {
    window.held = event.target.files[0];
    event.stopImmediatePropagation();
  }, {capture: true, once: true});
}

// The README, where a tab shows its section "When something goes wrong";
// null elsewhere.
function readmeShown() {
  const heading = document.getElementById('when-something-goes-wrong');
  if (!location.href.endsWith('README.html#when-something-goes-wrong') || !heading) return null;
  return {heading: heading.textContent, tag: heading.tagName, tables: document.querySelectorAll('table').length,
          text: document.body.innerText};
}

// The first figure's preview, brought on screen: its state, size and step.
function firstPreview() {
  const canvas = document.querySelector('#cels canvas.preview');
  canvas.scrollIntoView();
  return {state: canvas.dataset.preview, width: canvas.width, height: canvas.height, step: Number(canvas.dataset.step)};
}

// Pixels of the first figure's preview that are not the colour of its
// bitmap's first colour table entry, and the pixels it has.
async function previewOtherPixels() {
  const head = new Uint8Array(await bitmapBlob(current.bitmaps[0]).slice(54, 58).arrayBuffer());
  const canvas = document.querySelector('#cels canvas.preview');
  const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let other = 0;
  for (let at = 0; at < pixels.length; at += 4) {
    if (pixels[at] !== head[2] || pixels[at + 1] !== head[1] || pixels[at + 2] !== head[0]) ++other;
  }
  return {other, pixels: pixels.length / 4};
}

// ---- what is said ------------------------------------------------------------

// The file's name and size, as the page names it: the name, then its size in
// bytes, KiB or MiB.
function named(fileName) {
  return new RegExp(`${fileName.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} \\([\\d.,]+ (?:bytes|KiB|MiB)\\)`);
}

// The warning of a file that is not a whole volume: first, in a region of
// its own (an alert, shown, the status line and the failure's alert empty),
// with a look of its own (a background and a border of its own, its words in
// a colour neither of a success nor of a failure).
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

// The end of the run since markRun, as pageWords has it.
async function wordsAtEnd(tab, what, start) {
  await runWith(tab, what, start);
  return tab.read(pageWords);
}

const runFile = (tab, name) => wordsAtEnd(tab, name, () => tab.upload('#volume-input', volume(tab.session, name)));

// A file changed on disk after it was chosen, before the program's first
// read of it (the file is held, changed, then run). The page never ends
// with the browser's own words: where the browser refuses to read the file,
// or gives it another size than it had, the page's words ('words'); where it
// reads it all the same, the run is of the file as it now is, as the console
// program's would be. Each engine's ends, as they are: a file rewritten to
// another size, the page's words in Chromium (which refuses it) and Firefox
// (whose File keeps the size it had), and in WebKit either (it may read the
// new bytes, within the size the file had when it was chosen, or, having
// taken its size while the test rewrote it, truncated and not yet written,
// an empty file, as on a busy machine); a file removed, the page's words in
// Firefox and WebKit, and in Chromium an empty file, read as such. (Changed during a run, every engine refuses the next
// read: the worker's readPiece makes each refusal one error,
// tests/web/file_changed_test.mjs.)
const kRewritten = /^Not a whole volume: changing-rewritten\.vol \([\d.]+ (bytes|KiB)\) is far too small /;
const kRemovedEmpty = /^Failed on changing-removed\.vol \(0 bytes\): Read beyond end of file\. /;
const kRewrittenEmpty = /^Failed on changing-rewritten\.vol \(0 bytes\): Read beyond end of file\. /;
const kChanged = {
  chromium: {rewritten: ['words'], removed: [kRemovedEmpty]},
  firefox: {rewritten: ['words'], removed: ['words']},
  webkit: {rewritten: ['words', kRewritten, kRewrittenEmpty], removed: ['words']},
};

pageTests('page_words', ({engine, session, test, part}) => {
  if (part('states')) {
    test('every state names the file; a file that is not a whole volume is a warning of its own', async () => {
      const tab = await openTab(session, session.served.url);
      try {
        let words = await runFile(tab, 'sample');
        assert.equal(words.state, 'done');
        assert.match(words.status.text, new RegExp(`^Done with ${named('sample volume.dat').source}: 5 entries listed, `));
        assert.match(words.title, named('sample volume.dat'), 'the tab\'s title');
        assert.equal(words.warning.text, '');

        // The sample that comes with the page says it is the sample.
        words = await wordsAtEnd(tab, 'the sample', () => tab.evaluate(() => document.getElementById('run-sample').click()));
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
          words = await runFile(tab, name);
          assertWarning(words, {fileName, is});
          assert.ok(words.listing.startsWith('00000000 : '), `${name}: the program's listing below`);
        }
        await assertNoAxeViolation(tab, 'with the warning');
        // The next run's end is no warning.
        words = await runFile(tab, 'sample');
        assert.equal(words.warning.text, '');
        assert.ok(!words.warning.shown, 'no warning left of the run before');
        assert.ok(words.status.shown);

        // The failure, as an alert.
        words = await runFile(tab, 'damaged');
        assert.equal(words.state, 'failed');
        assert.match(words.alert.text, new RegExp(`^Failed on ${named('damaged.vol').source}: Read beyond end of file\\. `));

        // While it runs (for seconds: the words before it runs may last too
        // short a time to be drawn), naming the file.
        const run = await runVolume(tab, 'large');
        assert.equal(run.state, 'done');
        const seen = run.statusSeen.map((said) => said.text);
        assert.ok(seen.some((text) => new RegExp(`^Running on ${named('large.vol').source}: \\d+% of it read, [\\d,]+ ` +
                                                 'bitmaps? so far…$').test(text)), seen.join('\n'));

        // Stopped by the user.
        words = await wordsAtEnd(tab, 'a run stopped', async () => {
          await tab.upload('#volume-input', volume(session, 'manyCels'));
          await waitFor(tab, 'the run to begin', () => document.body.dataset.state, [], (state) => state === 'running');
          await tab.evaluate(() => document.getElementById('stop').click());
        });
        assert.equal(words.state, 'stopped');
        assert.match(words.alert.text, new RegExp(`^Stopped by you at \\d+% of ${named('many-cels.vol').source}: `));
        assert.match(words.title, named('many-cels.vol'));
      } finally {
        await tab.close();
      }
    });
  }

  if (part('changed')) {
    for (const how of ['rewritten', 'removed']) {
      test(`a file ${how} on disk after it was chosen: the page's words, never the browser's`, async () => {
        const tab = await openTab(session, session.served.url);
        const changing = path.join(session.work, `changing-${how}.vol`);
        fs.copyFileSync(volume(session, 'sample'), changing);
        try {
          await tab.evaluate(holdNextFile);
          await tab.upload('#volume-input', changing);
          await waitFor(tab, 'the file to be chosen', () => !!window.held, [], (held) => held);
          if (how === 'removed') fs.rmSync(changing);
          else fs.writeFileSync(changing, fs.readFileSync(volume(session, 'foreign')));
          const words = await wordsAtEnd(tab, `a file ${how}`, () => tab.evaluate(() => runOn(window.held)));
          const said = words.alert.text || words.warning.text || words.status.text;
          const ours = new RegExp(`^The file ${named(`changing-${how}.vol`).source} could no longer be read: the ` +
                                  'browser refuses to read a file that was changed, moved or removed since it was ' +
                                  'chosen\\. Choose it again to run the program on it as it is now\\.$');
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
  }

  if (part('limit')) {
    test('at the page\'s limit: how much the run covered, and where the rest is', async () => {
      const tab = await openTab(session, session.served.url + 'index.html?budget=1');
      try {
        for (const {name, fileName, covered} of [
          {name: 'asks65535', fileName: 'asks-65535.vol', covered: false},
          {name: 'manyCels', fileName: 'many-cels.vol', covered: true},
        ]) {
          const words = await runFile(tab, name);
          assert.equal(words.state, 'overBudget');
          const alert = words.alert.text;
          // On disk the address's budget is the most kept there too.
          assert.match(alert, /^Stopped: the program's output passed 1\.0 MiB, the most (this page keeps in memory|the page's address asks it to keep on disk)\. /);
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
        await assertNoAxeViolation(tab, 'at the limit');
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
  }

  if (part('readme')) {
    for (const where of ['served', 'from disk']) {
      test(`${where}: the README opens beside the page, readable, and the run stays`, async () => {
        const url = where === 'served' ? session.served.url : pathToFileURL(settings.diskPageDir).href + '/index.html';
        const tab = await openTab(session, url);
        try {
          const before = await runFile(tab, 'damaged');
          assert.equal(before.state, 'failed');
          // The failure section's link, followed from the keyboard.
          await tab.evaluate(() => document.querySelector('#failure a.readme').focus());
          await tab.press('Enter');
          const readme = (await waitUntil(session, 'a tab of the README', () => tab.otherTabs(readmeShown),
                                          (answers) => answers.some((answer) => answer))).find((answer) => answer);
          assert.deepEqual([readme.heading, readme.tag], ['When something goes wrong', 'H2']);
          assert.ok(readme.tables > 0, 'its table of messages, as a table');
          assert.ok(!/\| --- \||\*\*|\]\(#/.test(readme.text), 'no Markdown showing');
          // The page as it was: the same address, the run and its report.
          const after = await tab.read(pageWords);
          assert.deepEqual({state: after.state, href: after.href, alert: after.alert.text, report: after.report,
                            listing: after.listing},
                           {state: before.state, href: before.href, alert: before.alert.text, report: before.report,
                            listing: before.listing});
          // The README as a page, to a person with a screen reader.
          await tab.goto(url.replace(/index\.html$/, '') + 'README.html');
          await assertNoAxeViolation(tab, 'on README.html');
        } finally {
          await tab.close();
        }
      });
    }
  }

  if (part('previews')) {
    test('the previews of the largest cels the budget keeps: the memory within the README\'s bound', async () => {
      for (const name of ['tallCel', 'wideCel']) {
        const tab = await openTab(session, session.served.url);
        const memory = sampleTree(tab.rootPid);
        try {
          const run = await runVolume(tab, name);
          assert.equal(run.state, 'done', run.status);
          const preview = await waitFor(tab, 'the preview drawn', firstPreview, [],
                                        (seen) => seen.state === 'drawn' || seen.state === 'none');
          // The bitmap's pixels are its colour table's first colour: so is
          // every pixel of its preview.
          const shown = await tab.read(previewOtherPixels);
          const peakMiB = Math.round(memory.stop());
          recordFigure(session, `${name}, its preview of ${preview.width} x ${preview.height} (1/${preview.step}) on ` +
                                `screen: the browser's processes at most ${peakMiB} MiB`);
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
  }
});
