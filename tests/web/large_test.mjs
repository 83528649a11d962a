// Large volumes in the page: 100 MiB of pictures, whose progress is shown
// while it runs, and a cel larger than the program's pixel buffer; every
// bitmap as the Linux program wrote it.
import assert from 'node:assert/strict';
import fs from 'node:fs';

import {entries} from '../../testing/web/linux_run.mjs';
import {assertAnswered, assertOwnFilesOnly, assertShowsLinuxRun, assertZipIsLinuxFiles, figuresText, linuxRun, openTab,
        pageTests, recordFigure, runVolume, volume} from '../../testing/web/page_session.mjs';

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
      // Progress: the share of the volume and the cels so far, going
      // forward, announced at most every 2 s (by the times the page set
      // them).
      const counts = run.statusSeen
          .map((seen) => ({at: seen.at,
                           match: /^Running on large\.vol \(100\.4 MiB\): (\d+)% of it read, (\d+) bitmaps? so far…$/
                               .exec(seen.text)}))
          .filter((seen) => seen.match)
          .map((seen) => ({at: seen.at, share: Number(seen.match[1]), bitmaps: Number(seen.match[2])}));
      assert.ok(counts.length > 0 && counts.every((seen) => seen.share < 100 && seen.bitmaps < linux.names.length),
                `progress said while it ran: ${JSON.stringify(run.statusSeen.slice(0, 20))}`);
      assert.ok(run.progressSeen.some((value) => value > 0 && value < 1),
                `the bar showed how far it got: ${JSON.stringify(run.progressSeen)}`);
      for (let at = 1; at < run.progressSeen.length; ++at) {
        assert.ok(run.progressSeen[at] >= run.progressSeen[at - 1], `the bar goes forward: ${run.progressSeen}`);
      }
      for (let at = 1; at < counts.length; ++at) {
        assert.ok(counts[at].share >= counts[at - 1].share && counts[at].bitmaps >= counts[at - 1].bitmaps,
                  `progress goes forward: ${JSON.stringify(counts)}`);
        assert.ok(counts[at].at - counts[at - 1].at >= 1900, `announced at most every 2 s: ${JSON.stringify(counts)}`);
      }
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
