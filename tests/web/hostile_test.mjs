// Hostile volumes in the page: a few bytes that ask for tens of thousands of
// cels, megabytes of zeros, one cel of 314 MB, 260,000 palettes. Each ends
// with the tab alive, answering while it ran, and the browser's memory
// bounded; what the page keeps of a run that asks for too much ends at the
// budget, and is the beginning of the Linux program's output. The page's
// address sets its budget of 256 MiB, which is then the most it keeps on
// disk too (where it keeps the bitmaps there: page_storage_test.mjs runs it
// on disk without one).
import assert from 'node:assert/strict';
import fs from 'node:fs';

import {lastBitmapRead} from '../../testing/web/in_page.mjs';
import {assertAnswered, assertMemoryBounded, assertNoLinkToNothing, assertOwnFilesOnly, assertProgressGoesForward,
        assertShowsLinuxRun, assertZipIsLinuxFiles, figuresText, kBudgetMiB, kUnlistedText, linuxRun, memoryBoundMiB, openTab,
        pageTests, recordFigure, runVolume, volume} from '../../testing/web/page_session.mjs';
import {linuxRunOf} from '../../testing/web/volumes.mjs';

// The budget the page's address sets (index.html?budget=256).
const kBudget = kBudgetMiB << 20;

// Each row is a part of the subject (a CTest test of its own), held to the
// Linux program's run on its volume where volumes.mjs has one. shown: the
// pages of figures read back ('all' of them, or the first); overBudget: the
// page stops at its budget (what it kept is the beginning of the Linux
// program's output; `kept(store)`, the least and the most bitmaps it keeps
// where it keeps them); readBack: what it kept is read back, its last bitmap
// ('last') or that and the zip of all ('all'); zip: the zip of a run that
// ended holds all.
const kHostile = [
  {name: 'asks10000', shown: 'all', zip: true},
  {name: 'asks65535', overBudget: true, readBack: 'all'},
  {name: 'asks65535x15', overBudget: true},
  {name: 'zeros', shown: 'first'},
  {name: 'hugeCel', overBudget: true, kept: () => [0, 0]},
  // Each bitmap of one pixel (1,082 bytes) is counted, where the page keeps
  // it in memory, with 2 KiB for what the page holds for it and the listing
  // line of its picture (34 bytes), up to the budget less what was being
  // written when it stopped; on disk with its 1,082 bytes there (the listing
  // and 1 KiB for each in memory pass the budget later).
  {name: 'palettes', overBudget: true, readBack: 'last',
   kept: (store) => (store === 'memory' ?
     [Math.floor((kBudget - 4096) / (1082 + 2048 + 34)), Math.floor(kBudget / (1082 + 2048))] :
     [Math.floor(kBudget / 1082) - 1, Math.floor(kBudget / 1082)])},
];

pageTests('hostile', ({session, test, part}) => {
  for (const hostile of kHostile.filter((hostile) => part(hostile.name))) {
    test(`hostile volume ${hostile.name}: the tab alive, the memory bounded` +
         (hostile.overBudget ? ', stopped at the budget' : ''), async () => {
      const linux = linuxRunOf(hostile.name) ? linuxRun(session, hostile.name) : null;
      const tab = await openTab(session, session.served.url + 'index.html?budget=256');
      try {
        const memoryBound = await memoryBoundMiB(tab);
        const run = await runVolume(tab, hostile.name);
        const alive = await tab.evaluate(() => document.getElementById('status').textContent ||
                                               document.getElementById('warning').textContent ||
                                               document.getElementById('stopped').textContent);
        assert.equal(alive, run.status, 'the tab answers after the run');
        recordFigure(session, `hostile volume ${hostile.name} ` +
                              `(${fs.statSync(volume(session, hostile.name)).size} bytes): ${run.state}, ${figuresText(run)} ` +
                              `(bound ${memoryBound} MiB: ${session.referenceMiB} MiB on the sample volume)`);
        assertMemoryBounded(session, run, memoryBound, hostile.name);
        assertAnswered(run, hostile.name);
        assertProgressGoesForward(run);
        if (hostile.overBudget) {
          assert.equal(run.state, 'overBudget', run.status);
          // Where the page stopped on disk, the address's budget is the most
          // it keeps there.
          const where = await tab.read(() => current.store) === 'disk' ?
            'the most the page\'s address asks it to keep on disk' : 'the most this page keeps in memory';
          assert.match(run.status, new RegExp('^Stopped: the program\'s output passed 256\\.0 MiB, ' + where +
                                              '\\. The run (covered [\\d,]+ entr(y|ies) of ' +
                                              '\\S+ \\([\\d.,]+ (bytes|KiB|MiB)\\), its first [\\d,]+ bytes ' +
                                              '\\((under 1|\\d+)%\\)|stopped before the program had printed the ' +
                                              'first line of the listing of \\S+ \\([\\d.,]+ (bytes|KiB|MiB)\\)), ' +
                                              'with [\\d,]+ bitmaps? written(, all shown below)?\\.' + kUnlistedText));
          await assertNoLinkToNothing(tab, `after ${hostile.name} passed the budget`);
          // What passed the budget is not kept: no bitmap cut short.
          const kept = Number(/[\d,]+/.exec(run.celCount)[0].replace(/,/g, ''));
          assert.equal(await tab.evaluate(() => current.bitmaps.filter((bitmap) => !bitmap.complete).length), 0,
                       `${hostile.name}: a bitmap cut short is kept`);
          recordFigure(session, `${hostile.name} at the budget: ${kept} bitmaps kept`);
          // What is kept fits the budget: the bitmaps' bytes (with their colour
          // tables), without the listing's.
          const keptBytes = await tab.evaluate(() => current.bitmaps.reduce((sum, bitmap) => sum + bitmap.length, 0));
          assert.ok(keptBytes <= kBudget, `${hostile.name}: ${keptBytes} bytes of bitmaps kept`);
          if (hostile.kept) {
            const store = await tab.read(() => current.keptOn);
            const [least, most] = hostile.kept(store);
            assert.ok(kept >= least && kept <= most, `${hostile.name}: ${kept} bitmaps kept (${store})`);
          }
          if (!linux) return;
          assert.ok(kept > 0 && kept < linux.names.length, `${kept} bitmaps kept`);
          await assertShowsLinuxRun(tab, linux, {pagesAtMost: 1, cut: true});
          if (!hostile.readBack) return;
          // What the page kept at its budget can all be read again.
          const last = await tab.evaluate(lastBitmapRead);
          assert.equal(last.name, linux.names[kept - 1]);
          assert.equal(last.sha256, linux.digests.get(last.name), `${last.name}, the last bitmap kept`);
          if (hostile.readBack === 'last') return;
          const zipStarted = Date.now();
          await assertZipIsLinuxFiles(tab, linux, kept);
          recordFigure(session, `${hostile.name} at the budget: ${kept} bitmaps read back, the last and the zip ` +
                                `(${Date.now() - zipStarted} ms)`);
          return;
        }
        assert.equal(run.state, linux.status === 0 ? 'done' : 'failed', run.status);
        assert.equal(run.celCount, `(${linux.names.length.toLocaleString('en-US')})`);
        await assertShowsLinuxRun(tab, linux, {pagesAtMost: hostile.shown === 'all' ? Infinity : 1});
        if (hostile.zip) await assertZipIsLinuxFiles(tab, linux);
        assertOwnFilesOnly(run, session.served.url);
      } finally {
        await tab.close();
      }
    });
  }
});
