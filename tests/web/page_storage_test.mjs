// Where the page keeps the bitmaps: on disk, in a folder of the run's own in
// the origin's private file system, where the browser gives the page one
// (Chromium and Firefox served, Firefox from disk), in memory elsewhere
// (WebKit; Chromium from disk), and the line that says which and why. Parts:
//   large     the benchmark's volume (514 MB, 8,000 bitmaps) and 1,200
//             pictures of 512 x 512, served: on disk every bitmap and the
//             zip the Linux program's, the browser's processes under a
//             bound well under 1 GiB through the run and the zip; in memory
//             stopped at the budget, saying why
//   quota     a grant smaller than the output: Firefox's own setting, which
//             the page is told of, stops the run at it; Chromium's, which the
//             page is not told of (its estimate() gives the grant before),
//             ends with the program's own Disk full; what fits kept
//   fromDisk  the page opened from disk: Chromium keeps them in memory, up to
//             the budget, and says so (WebKit too), Firefox on disk
//   stale     a stop, a second run, a reload mid-run and Clear: nothing of an
//             earlier run shown, its files gone
//   folder    Save all into a folder (Chromium: the folder chooser stands in
//             for the person's pick), a bitmap's name there replaced, nothing
//             else touched
import assert from 'node:assert/strict';
import {pathToFileURL} from 'node:url';

import {lastBitmapRead, watchPage} from '../../testing/web/in_page.mjs';
import {assertMemoryBounded, assertShowsLinuxRun, assertZipIsLinuxFiles, figuresText, linuxRun, memoryBoundMiB, openTab,
        pageTests, recordFigure, runVolume, settings, startRun, waitFor, waitForEnd} from '../../testing/web/page_session.mjs';
import {sampleTree} from '../../testing/web/process_memory.mjs';

// The browser's processes together, at most, while a run on disk goes on
// and while its zip is made: measured at most 681 and 784 MiB (Firefox) on
// volumes of 100 MB to 1.5 GB (docs/performance.md), where the browser with
// the page open takes 250 to 470 MiB; the bitmaps, kept in memory, would
// take it past 1 GiB.
const kOnDiskBoundMiB = 900;
const kMiB = 1 << 20;
// The page's budget in memory (web/page_state.js).
const kBudget = 256 * kMiB;

// ---- in the page ---------------------------------------------------------------

// Where the page keeps the bitmaps: the store of the run shown, the line
// under the chooser, whether Clear is offered, and the folders of runs in
// the origin's private file system (null where the page has none).
async function storageNow() {
  let runs = null;
  if (navigator.storage && typeof navigator.storage.getDirectory === 'function') {
    try {
      const root = await navigator.storage.getDirectory();
      const folder = await root.getDirectoryHandle('celdump-runs', {create: true});
      runs = [];
      for await (const name of folder.keys()) runs.push(name);
      runs.sort();
    } catch {
      runs = null;
    }
  }
  return {store: current ? current.keptOn : '', folder: current && current.disk ? current.disk.name : '',
          stoppedBy: current && current.phase === 'overBudget' ? current.store : '', budget: current ? current.limit : 0,
          line: document.getElementById('storage-text').textContent,
          clear: !document.getElementById('clear-storage').hidden, shown: !document.getElementById('result').hidden,
          runs};
}

// The names and digests of the bitmaps the page kept, `count` from `from`,
// each read back from its Blob.
async function digestsOf(from, count) {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const read = [];
  for (const bitmap of current.bitmaps.slice(from, from + count)) {
    read.push([bitmap.name, hex(await crypto.subtle.digest('SHA-256', await bitmapBlob(bitmap).arrayBuffer()))]);
  }
  return read;
}

// The grant the page is told of: estimate()'s quota.
async function grantNow() {
  return (await navigator.storage.estimate()).quota;
}

// ---- checks ------------------------------------------------------------------

// Every bitmap the page kept is the Linux program's, in order, read back.
async function assertKeptAreLinuxFiles(tab, linux, count) {
  for (let from = 0; from < count; from += 1000) {
    const read = await tab.evaluate(digestsOf, from, Math.min(1000, count - from));
    assert.deepEqual(read, linux.names.slice(from, from + read.length).map((name) => [name, linux.digests.get(name)]),
                     `the bitmaps kept from the ${from + 1}th`);
  }
}

// The line under the chooser, as the page's words say it (web/status_text.js).
function assertSaysOnDisk(seen) {
  assert.match(seen.line, /^Kept on disk: [\d.]+ (bytes|KiB|MiB|GiB) of the [\d.]+ (MiB|GiB) this browser grants the page\.$/);
  assert.ok(seen.clear, 'Clear is offered');
}

function assertSaysInMemory(seen, because) {
  assert.match(seen.line, new RegExp(`^Bitmaps are kept in memory, up to 256 MiB: ${because}`));
  assert.ok(!seen.clear, 'no Clear where nothing is on disk');
}

const kNoStorage = 'this browser gives the page no storage on disk; Chromium and Firefox do, with the page\'s folder served\\.$';
const kServeIt = 'serve the page\'s folder \\(the README gives the command\\) to keep them on disk instead\\.$';

pageTests('page_storage', ({engine, session, test, part}) => {
  const onDisk = engine !== 'webkit';

  if (part('large')) {
    test('served: the benchmark\'s volume and 1,200 pictures of 512 x 512, ' +
         (onDisk ? 'every bitmap on disk and the zip the Linux program\'s, the memory flat' :
                   'in memory to the budget, saying why'), async () => {
      for (const name of ['bench514', 'pictures1200']) {
        const linux = linuxRun(session, name);
        const tab = await openTab(session, session.served.url);
        try {
          // In memory, the bound is against the sample's run in this tab.
          const memoryBound = onDisk ? null : await memoryBoundMiB(tab);
          const run = await runVolume(tab, name);
          const seen = await tab.evaluate(storageNow);
          recordFigure(session, `${name} kept ${seen.store === 'disk' ? 'on disk' : 'in memory'}: ${run.state}, ` +
                                `${run.celCount}, ${figuresText(run)}`);
          assert.equal(seen.store, onDisk ? 'disk' : 'memory', name);
          if (onDisk) {
            assertSaysOnDisk(seen);
            assert.equal(run.state, 'done', run.status);
            assert.equal(run.celCount, `(${linux.names.length.toLocaleString('en-US')})`);
            assert.ok(run.peakMiB < kOnDiskBoundMiB, `${name}: the browser took ${run.peakMiB} MiB through the run`);
            await assertKeptAreLinuxFiles(tab, linux, linux.names.length);
            // The browser's memory while the page makes the zip (not while
            // the test reads it back through the browser's driver).
            const memory = sampleTree(tab.rootPid);
            const zipStarted = Date.now();
            let madeMs = 0;
            try {
              await assertZipIsLinuxFiles(tab, linux, linux.names.length, {made: () => {
                memory.stop();
                madeMs = Date.now() - zipStarted;
              }});
            } finally {
              memory.stop();
            }
            recordFigure(session, `${name}: the zip made in ${madeMs} ms, browser's processes at most ` +
                                  `${Math.round(memory.peakMiB)} MiB; read back and checked in ${Date.now() - zipStarted} ms`);
            assert.ok(memory.peakMiB < kOnDiskBoundMiB, `${name}: the browser took ${memory.peakMiB} MiB making the zip`);
          } else {
            assertSaysInMemory(seen, kNoStorage);
            assert.equal(run.state, 'overBudget', run.status);
            assert.equal(seen.stoppedBy, 'memory');
            assert.equal(seen.budget, kBudget);
            const kept = Number(/[\d,]+/.exec(run.celCount)[0].replace(/,/g, ''));
            assert.ok(kept > 0 && kept < linux.names.length, `${name}: ${kept} bitmaps kept`);
            await assertKeptAreLinuxFiles(tab, linux, kept);
            assertMemoryBounded(session, run, memoryBound, name);
          }
        } finally {
          await tab.close();
        }
      }
    });
  }

  if (part('quota')) {
    test(onDisk ? 'a grant smaller than the output: the run stops at it, or fills it, and keeps what fits' :
                  'no storage on disk: the bitmaps in memory, and the words that say so', async () => {
      // 105 MB of bitmaps, given 40 MiB: Firefox's own limit of what it
      // grants (its quota a fifth of it), Chromium's of what it lets the
      // origin write.
      const name = 'large';
      const linux = linuxRun(session, name);
      const origin = session.served.url.replace(/\/$/, '');
      const tab = await openTab(session, session.served.url, {
        launched: {firefoxPrefs: {'dom.quotaManager.temporaryStorage.fixedLimit': 200 * 1024}},
        beforeLoad: async (opened) => {
          if (opened.protocol) await opened.protocol('Storage.overrideQuotaForOrigin', {origin, quotaSize: 40 * kMiB});
        },
      });
      try {
        const grant = onDisk ? await tab.evaluate(grantNow) : null;
        const run = await runVolume(tab, name);
        const seen = await tab.evaluate(storageNow);
        recordFigure(session, `${name} with a grant of 40 MiB (estimate() ${grant}): ${run.state}, ${run.celCount}`);
        if (!onDisk) {
          assertSaysInMemory(seen, kNoStorage);
          assert.equal(run.state, 'done', run.status);
          return;
        }
        assert.equal(seen.store, 'disk');
        assertSaysOnDisk(seen);
        const kept = Number(/[\d,]+/.exec(run.celCount)[0].replace(/,/g, ''));
        assert.ok(kept > 0 && kept < linux.names.length, `${kept} bitmaps kept`);
        if (grant < 100 * kMiB) {
          // Told of the grant: stopped before it, at the write that would
          // pass it, with no bitmap cut short; the words say where.
          assert.equal(run.state, 'overBudget', run.status);
          assert.equal(seen.stoppedBy, 'disk');
          assert.ok(seen.budget < grant, `the page kept up to ${seen.budget} bytes of a grant of ${grant}`);
          assert.match(run.status, /^Stopped: /);
          assert.ok(run.status.includes(`${(seen.budget / kMiB).toFixed(1)} MiB`), run.status);
          await assertKeptAreLinuxFiles(tab, linux, kept);
          assert.ok((kept + 1) * linux.files.get(linux.names[0]).length > seen.budget, `stopped with room for more: ${kept}`);
        } else {
          // Not told of it (Chromium's estimate() still gives what it granted
          // before): the disk fills, and the program ends with its report,
          // the bitmap it was writing cut short.
          assert.equal(run.state, 'failed', run.status);
          assert.match(run.status, /^Failed( on .+)?: Disk full\. /);
          const report = await tab.read(() => document.getElementById('report').textContent);
          assert.match(report, /^Exception EInOutError in module celdump at [0-9A-F]{8}\.\nDisk full\.\r\n$/);
          await assertKeptAreLinuxFiles(tab, linux, kept - 1);
          const last = await tab.evaluate(lastBitmapRead);
          assert.equal(last.name, linux.names[kept - 1]);
          assert.ok(last.length < linux.files.get(last.name).length, `${last.name}: ${last.length} bytes, not cut short`);
          assert.equal(await tab.read(() => current.bitmaps[current.bitmaps.length - 1].complete), false);
        }
      } finally {
        await tab.close();
      }
    });
  }

  if (part('fromDisk')) {
    test('opened from disk: ' + (engine === 'firefox' ? 'on disk' : 'in memory, up to the budget, and the words'),
         async () => {
      const url = pathToFileURL(settings.diskPageDir).href + '/index.html';
      const tab = await openTab(session, url);
      try {
        // 4 KiB that write 339 MB: WebKit reads a volume whole from disk.
        const name = 'asks65535';
        const linux = linuxRun(session, name);
        const run = await runVolume(tab, name);
        const seen = await tab.evaluate(storageNow);
        recordFigure(session, `${name} from disk kept ${seen.store}: ${run.state}, ${run.celCount}`);
        if (engine === 'firefox') {
          assert.equal(seen.store, 'disk');
          assertSaysOnDisk(seen);
          assert.equal(run.state, 'done', run.status);
          return;
        }
        assert.equal(seen.store, 'memory');
        // Chromium refuses the page a folder on disk from disk; WebKit has
        // none.
        assertSaysInMemory(seen, engine === 'chromium' ? kServeIt : kNoStorage);
        assert.equal(run.state, 'overBudget', run.status);
        assert.equal(seen.stoppedBy, 'memory');
        assert.match(run.status, /^Stopped: the program's output passed 256\.0 MiB/);
        const kept = Number(/[\d,]+/.exec(run.celCount)[0].replace(/,/g, ''));
        assert.ok(kept > 0 && kept < linux.names.length, `${kept} bitmaps kept`);
        const last = await tab.evaluate(lastBitmapRead);
        assert.equal(last.sha256, linux.digests.get(last.name), `${last.name}, the last bitmap kept`);
      } finally {
        await tab.close();
      }
    });
  }

  if (part('stale')) {
    test('a stop, a second run, a reload mid-run and Clear: nothing of the run before shown, its files gone',
         async () => {
      const sample = linuxRun(session, 'sample');
      const many = linuxRun(session, 'manyCels');
      const tab = await openTab(session, session.served.url);
      // The folders of runs once the one shown is the only one (after a
      // worker just ended lets the last go).
      const onlyShown = () => waitFor(tab, 'the folders of earlier runs to go', storageNow, [],
                                      (seen) => seen.runs !== null && seen.runs.length === 1 && seen.runs[0] === seen.folder);
      try {
        await startRun(tab, 'manyCels');
        await tab.evaluate(() => document.getElementById('stop').click());
        let end = await waitForEnd(tab, 'the stopped run');
        assert.equal(end.state, 'stopped', end.status);
        const stopped = await tab.evaluate(storageNow);
        const kept = await tab.read(() => current.bitmaps.length);
        assert.ok(kept > 0 && kept < many.names.length, `${kept} bitmaps kept at the stop`);
        // What was kept at the stop may all be read: the last bitmap.
        const last = await tab.evaluate(lastBitmapRead);
        assert.equal(last.name, many.names[kept - 1]);
        assert.equal(last.sha256, many.digests.get(last.name));
        if (onDisk) assert.equal(stopped.store, 'disk');

        // A second run: the sample, and nothing of the run stopped.
        let run = await runVolume(tab, 'sample');
        assert.equal(run.state, 'done', run.status);
        await assertShowsLinuxRun(tab, sample);
        if (onDisk) {
          const seen = await onlyShown();
          assert.ok(!seen.runs.includes(stopped.folder), 'the stopped run\'s folder is gone');
        }

        // Reloaded in the middle of a run: the page starts with nothing shown
        // and clears what the run left; the next run shows only its own.
        await startRun(tab, 'manyCels');
        const midRun = await tab.evaluate(storageNow);
        await tab.goto(session.served.url);
        await tab.evaluate(watchPage);
        if (onDisk) {
          await waitFor(tab, 'the reloaded page to clear the run it left', storageNow, [],
                        (seen) => seen.runs !== null && !seen.runs.includes(midRun.folder));
        }
        assert.equal((await tab.evaluate(storageNow)).shown, false, 'nothing shown after the reload');
        run = await runVolume(tab, 'sample');
        assert.equal(run.state, 'done', run.status);
        await assertShowsLinuxRun(tab, sample);
        if (!onDisk) {
          assertSaysInMemory(await tab.evaluate(storageNow), kNoStorage);
          return;
        }
        await onlyShown();

        // Clear: the run's files go, and the run shown with them.
        await tab.evaluate(() => document.getElementById('clear-storage').click());
        const cleared = await waitFor(tab, 'Clear to clear', storageNow, [],
                                      (seen) => seen.runs !== null && seen.runs.length === 0 && !seen.shown);
        assertSaysOnDisk(cleared);
        end = await tab.read(() => document.body.dataset.state);
        assert.equal(end, 'idle');
      } finally {
        await tab.close();
      }
    });
  }

  if (part('folder')) {
    test(engine === 'chromium' ? 'Save all into a folder: every bitmap under its name, one there replaced, ' +
                                 'nothing else touched' : 'no folder to choose: no Save all into a folder', async () => {
      const mixed = linuxRun(session, 'mixed');
      const tab = await openTab(session, session.served.url);
      try {
        const run = await runVolume(tab, 'mixed');
        assert.equal(run.state, 'done', run.status);
        const offered = await tab.read(() => !document.getElementById('save-to-folder').hidden);
        assert.equal(offered, engine === 'chromium');
        if (!offered) return;
        // The person's pick: a folder (of the origin's private file system)
        // that holds a file named as the volume and an old bitmap of the same
        // name as one of the run's.
        const saved = await tab.evaluate(async (replaced) => {
          const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
          const root = await navigator.storage.getDirectory();
          const folder = await root.getDirectoryHandle('picked', {create: true});
          const put = async (name, text) => {
            const writable = await (await folder.getFileHandle(name, {create: true})).createWritable();
            await writable.write(text);
            await writable.close();
          };
          await put('ressci.000', 'not the volume');
          // Longer than the new one: its end is gone too.
          await put(replaced, 'an old bitmap '.repeat(1000));
          window.showDirectoryPicker = async () => folder;
          document.getElementById('save-to-folder').click();
          const said = document.getElementById('folder-saved');
          while (said.textContent === '') await new Promise((resolve) => setTimeout(resolve, 50));
          const files = [];
          for await (const [name, handle] of folder.entries()) {
            const bytes = await (await handle.getFile()).arrayBuffer();
            files.push([name, name === 'ressci.000' ? new TextDecoder().decode(bytes) :
              hex(await crypto.subtle.digest('SHA-256', bytes))]);
          }
          return {said: said.textContent, files: files.sort()};
        }, mixed.names[1]);
        assert.equal(saved.said, `${mixed.names.length} bitmaps saved into the folder picked.`);
        assert.deepEqual(saved.files, [...mixed.names.map((name) => [name, mixed.digests.get(name)]),
                                       ['ressci.000', 'not the volume']].sort());
      } finally {
        await tab.close();
      }
    });
  }
});
