// Large volumes in the page: 100 MiB of pictures, whose progress is shown
// while it runs, and a cel larger than the program's pixel buffer; every
// bitmap as the Linux program wrote it.
import assert from 'node:assert/strict';
import fs from 'node:fs';

import {entries} from '../../testing/web/linux_run.mjs';
import {assertAnswered, assertOwnFilesOnly, assertProgressGoesForward, assertShowsLinuxRun, assertZipIsLinuxFiles,
        figuresText, linuxRun, openTab, pageTests, progressSaid, recordFigure, runVolume,
        volume} from '../../testing/web/page_session.mjs';

pageTests('large', ({session, test}) => {
  test('a volume of 100 MiB: progress while it runs, then every bitmap', async () => {
    const volumeSize = fs.statSync(volume(session, 'large')).size;
    assert.ok(volumeSize >= 100 * 1024 * 1024);
    const linux = linuxRun(session, 'large');
    assert.equal(linux.status, 0);
    const tab = await openTab(session, session.served.url);
    try {
      const run = await runVolume(tab, 'large');
      assert.equal(run.state, 'done', run.status);
      // The status line names the file while it runs.
      assert.ok(run.statusSeen.some((seen) => seen.text.startsWith('Running on large.vol (100.4 MiB): ')),
                `the file named while it ran: ${JSON.stringify(run.statusSeen.slice(0, 5))}`);
      // Progress: the share of the volume and the bitmaps so far, going
      // forward, announced at most every 2 s (by the times the page set
      // them; a run of many seconds, as the hostile volumes', shows the
      // spacing: this one may be said once).
      const counts = progressSaid(run);
      assert.ok(counts.length > 0 && counts.every((seen) => seen.share < 100 && seen.bitmaps < linux.names.length),
                `progress said while it ran: ${JSON.stringify(run.statusSeen.slice(0, 20))}`);
      assert.ok(run.progressSeen.some((value) => value > 0 && value < 1),
                `the bar showed how far it got: ${JSON.stringify(run.progressSeen)}`);
      assertProgressGoesForward(run);
      const names = linux.names;
      await assertShowsLinuxRun(tab, linux, {probeNames: [names[0], names[names.length >> 1], names[names.length - 1]]});
      const zipStarted = Date.now();
      await assertZipIsLinuxFiles(tab, linux);
      recordFigure(session, `100 MiB volume (${volumeSize} bytes, ${entries(linux)} entries, ` +
                            `${linux.names.length} bitmaps): ${figuresText(run)} (${run.status.match(/[\d.]+ s/)[0]} ` +
                            `in the program), ${counts.length} progress updates; zip and its check ` +
                            `${Date.now() - zipStarted} ms`);
      assertAnswered(run, 'the 100 MiB volume');
      assertOwnFilesOnly(run, session.served.url);
    } finally {
      await tab.close();
    }
  });

  test('a cel of 4097 x 4097 (larger than the pixel buffer)', async () => {
    const linux = linuxRun(session, 'largeCel');
    assert.equal(linux.status, 0);
    assert.equal(linux.files.size, 1);
    const tab = await openTab(session, session.served.url);
    try {
      const run = await runVolume(tab, 'largeCel');
      assert.equal(run.state, 'done', run.status);
      await assertShowsLinuxRun(tab, linux);
      recordFigure(session, `4097 x 4097 cel: ${figuresText(run)}`);
      assertOwnFilesOnly(run, session.served.url);
    } finally {
      await tab.close();
    }
  });
});
