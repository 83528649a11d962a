// The page served from a static server of the test's own on 127.0.0.1, given
// volumes one after another in one tab: each shown as the Linux program made
// it (the listing, the report, every bitmap and the zip); the files that are
// not whole volumes said as such; the same file chosen again, the sample that
// comes with the page, a dropped file; nothing fetched but the page's own
// files, and the page's policy holding.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import {isComplete} from '../../testing/web/linux_run.mjs';
import {assertOwnFilesOnly, assertShowsLinuxRun, assertZipIsLinuxFiles, linuxRun, openTab, pageTests,
        recordFigure, runVolume, runWith, settings, volume} from '../../testing/web/page_session.mjs';
import {watchedFigures} from '../../testing/web/in_page.mjs';

// The run's time in the status line, which load moves, as one word.
function withoutRunTime(text) {
  return text.replace(/ in (?:under 0\.1|\d+\.\d) s\./, ' in TIME.');
}

// What the page says at the end of a run with status 0 on the file
// `fileName` of `size` bytes (the run's time as TIME), by the README's check:
// the last listing line's offset, 13 and its packed size should make the
// file's size; where they do not, the warning says what the file is first
// (its end is far, a little or not at all before the entries' end), then what
// the program did. The file's size as a RegExp's words.
function expectedDone(linux, size, fileName) {
  const lines = linux.stdout.toString('latin1').split('\r\n').filter((line) => line !== '');
  const [offset, packed] = lines[lines.length - 1].split(/ : | -> /).map((field) => parseInt(field, 16));
  const end = offset + 13 + packed;
  const grouped = (number) => number.toLocaleString('en-US');
  const quoted = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const named = `${quoted(fileName)} \\([\\d.,]+ (bytes|KiB|MiB)\\)`;
  const told = `${grouped(lines.length)} ${lines.length === 1 ? 'entry' : 'entries'} listed, ` +
               `${grouped(linux.names.length)} bitmaps? written in TIME\\.`;
  if (end === size) return new RegExp(`^Done with ${named}: ${told}$`);
  const said = end > 2 * size ?
    `is far too small for a resource volume: read as one, its entries would reach byte ${grouped(end)}, more than ` +
    `${grouped(Math.floor(end / size))} times its size\\. It is most likely another kind of file, or only a small ` +
    'part of a volume\\.' :
    end > size ?
    `is cut short: its last entry should end at byte ${grouped(end)}, and the file ends ${grouped(end - size)} ` +
    `bytes? before that, at byte ${grouped(size)}\\. Or it is not a resource volume\\.` :
    `has ${size - end} bytes? after the end of its last entry \\(byte ${grouped(end)} of ${grouped(size)}\\), too ` +
    'few for another entry: stray bytes, or a volume cut inside the header of its next entry\\.';
  return new RegExp(`^Not a whole volume: ${named} ${said} The program ended normally all the same \\(status 0\\): ` +
                    `${told}$`);
}

// The report's location: a real one (never 00000000) where the worker says
// the engine tells it, and otherwise the page says in words that the number
// printed is none, and where to get it.
async function assertReportLocation(tab, session, report) {
  const seen = await tab.read(() => {
    const words = document.getElementById('report-location');
    return {known: current.locationKnown, shown: !words.hidden && !words.previousElementSibling.hidden,
            words: words.textContent};
  });
  const printed = / at ([0-9A-F]{8})\.\n/.exec(report)[1];
  recordFigure(session, `the report's location ${printed}, ${seen.known ? 'told' : 'not told'} by the engine`);
  assert.equal(seen.known, printed !== '00000000', `the report says ${printed}; locationKnown ${seen.known}`);
  assert.equal(seen.shown, !seen.known, 'the words on the location shown where it is not known');
  if (seen.known) {
    assert.equal(seen.words, '');
  } else {
    assert.equal(seen.words, 'This browser does not tell where in the program the check was made: the 00000000 ' +
                             'in the report is not a real location. To quote the report with its location, run ' +
                             'the volume in another browser or with the console program celdump, which print ' +
                             'the real one.');
  }
}

// A volume dropped on the page, as a person drops a file.
function dropVolume(bytes) {
  const transfer = new DataTransfer();
  const data = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
  transfer.items.add(new File([data], 'dropped.bin'));
  document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
}

pageTests('served', ({engine, session, test}) => {
  test('served page: volumes one after another, each shown as the Linux program made it', async () => {
    const sample = linuxRun(session, 'sample');
    const damaged = linuxRun(session, 'damaged');
    const mixed = linuxRun(session, 'mixed');
    // What the volumes are made to show.
    assert.equal(sample.status, 0);
    assert.equal(sample.files.size, 5);
    assert.equal(damaged.status, 1);
    assert.match(damaged.stdout.toString('latin1'), /\nRead beyond end of file\.\r\n$/);
    assert.ok([...damaged.files.values()].some((bytes) => !isComplete(bytes)),
              'the damaged volume leaves a bitmap incomplete');

    const served = session.served;
    served.requests.length = 0;
    const tab = await openTab(session, served.url);
    try {
      let run = await runVolume(tab, 'sample');
      assert.equal(run.state, 'done', run.status);
      assert.equal(run.source, 'file', 'the volume is read from the File');
      assert.match(run.status,
                   /^Done with sample volume\.dat \(7\.2 KiB\): 5 entries listed, 5 bitmaps written in (under 0\.1|\d+\.\d) s\.$/);
      await assertShowsLinuxRun(tab, sample);
      await tab.screenshot(path.join(settings.artefacts, `sample-page-${engine}.png`));
      await assertZipIsLinuxFiles(tab, sample);

      // A run that ends with the report: it and the bitmaps before it.
      run = await runVolume(tab, 'damaged');
      assert.equal(run.state, 'failed', run.status);
      const listed = damaged.stdout.toString('latin1').split('\r\n').length - 2;
      const incomplete = [...damaged.files.values()].filter((bytes) => !isComplete(bytes));
      assert.equal(run.status, `Failed on damaged.vol (7.1 KiB): Read beyond end of file. ${listed} entries listed, ` +
                               `${damaged.files.size} bitmaps written (${incomplete.length} cut short). ` +
                               'What it means is below the report.');
      assert.equal(run.alert, run.status, 'a run that ends with the report is announced as an alert');
      const shown = await assertShowsLinuxRun(tab, damaged);
      assert.match(shown.report,
                   /^Exception EInOutError in module celdump at [0-9A-F]{8}\.\nRead beyond end of file\.\r\n$/);
      await assertReportLocation(tab, session, shown.report);
      await assertZipIsLinuxFiles(tab, damaged);

      // Another volume, other names: a fresh folder, nothing of the last run.
      run = await runVolume(tab, 'mixed');
      assert.equal(run.state, 'done', run.status);
      await assertShowsLinuxRun(tab, mixed);

      // Files the program lists to their end with status 0 although their
      // entries do not make the file: the page says so, and shows the
      // program's output as it is.
      for (const name of ['cutPlain', 'foreign', 'strayBytes']) {
        const linux = linuxRun(session, name);
        assert.equal(linux.status, 0, name);
        run = await runVolume(tab, name);
        assert.equal(run.state, 'done', run.status);
        assert.match(withoutRunTime(run.status),
                     expectedDone(linux, fs.statSync(volume(session, name)).size, path.basename(volume(session, name))), name);
        await assertShowsLinuxRun(tab, linux);
      }

      // The same file chosen again runs again: a run of its own, which ends.
      run = await runWith(tab, 'the same file chosen again',
                          () => tab.upload('#volume-input', volume(session, 'strayBytes')));
      assert.match(withoutRunTime(run.status),
                   expectedDone(linuxRun(session, 'strayBytes'), fs.statSync(volume(session, 'strayBytes')).size,
                                path.basename(volume(session, 'strayBytes'))));

      // The sample volume that comes with the page, run by its button.
      run = await runWith(tab, 'the sample that comes with the page',
                          () => tab.evaluate(() => document.getElementById('run-sample').click()));
      assert.match(run.status, /^Done with the sample volume \(7\.2 KiB\): 5 entries listed, 5 bitmaps written in /);
      await assertShowsLinuxRun(tab, sample);

      // A volume dropped on the page.
      const bytes = fs.readFileSync(volume(session, 'sample')).toString('base64');
      run = await runWith(tab, 'a dropped volume', () => tab.evaluate(dropVolume, bytes));
      assert.equal(run.state, 'done', run.status);
      await assertShowsLinuxRun(tab, sample);
      assertOwnFilesOnly(await tab.evaluate(watchedFigures), served.url);
      const own = ['/', ...settings.pageFiles.map((name) => `/${name}`)];
      for (const url of served.requests) {
        assert.ok(own.includes(url.replace(/\?.*$/, '')), `the page asked the server for ${url}`);
      }
      assert.deepEqual(fs.readdirSync(settings.pageDir).sort(), [...settings.pageFiles].sort(),
                       'the page\'s folder is its list');
      // The policy holds: a script of the page may not fetch, not even from
      // its own server, nor load an image from it.
      const refused = await tab.evaluate(async (url) => {
        const fetched = await fetch(url + 'README.md').then(() => 'fetched', () => 'refused');
        const image = await new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve('loaded');
          img.onerror = () => resolve('refused');
          img.src = url + 'no-such-image.png';
        });
        return {fetched, image, seen: window.watched.refused.length};
      }, served.url);
      assert.deepEqual(refused, {fetched: 'refused', image: 'refused', seen: 2});
      assert.ok(!served.requests.includes('/README.md') && !served.requests.includes('/no-such-image.png'),
                `the server saw ${served.requests}`);
    } finally {
      await tab.close();
    }
  });
});
