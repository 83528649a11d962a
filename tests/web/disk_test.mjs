// The page opened from disk (a file: URL; or, with CELDUMP_PAGE_ZIP_DIR, the
// page's zip unpacked: tests/packaging/check-wasm-packages.sh): the worker
// starts, the bitmaps show, the zip holds them, and the sample that comes with
// the page runs with nothing fetched.
import assert from 'node:assert/strict';
import {pathToFileURL} from 'node:url';

import {watchedFigures} from '../../testing/web/in_page.mjs';
import {assertOwnFilesOnly, assertShowsLinuxRun, assertZipIsLinuxFiles, linuxRun, openTab, pageTests, runVolume,
        runWith, settings} from '../../testing/web/page_session.mjs';
import {assertNoAxeViolation} from './page_checks.mjs';

pageTests('disk', ({engine, session, test}) => {
  test('page opened from disk: the worker starts, the bitmaps show', async () => {
    const sample = linuxRun(session, 'sample');
    const mixed = linuxRun(session, 'mixed');
    const folderUrl = pathToFileURL(settings.diskPageDir).href + '/';
    const tab = await openTab(session, folderUrl + 'index.html');
    try {
      for (const [name, linux] of [['sample', sample], ['mixed', mixed]]) {
        const run = await runVolume(tab, name);
        assert.equal(run.state, 'done', run.status);
        // WebKit's worker may not read a File on a page from disk: the
        // page reads it and hands the bytes over.
        assert.equal(run.source, engine === 'webkit' ? 'bytes' : 'file');
        await assertShowsLinuxRun(tab, linux);
        await assertZipIsLinuxFiles(tab, linux);
        await assertNoAxeViolation(tab, `after a run from disk on ${name}`);
      }
      // The sample that comes with the page, from disk too (its bytes are
      // in a script of the folder: nothing is fetched).
      const end = await runWith(tab, 'the sample that comes with the page',
                                () => tab.evaluate(() => document.getElementById('run-sample').click()));
      assert.equal(end.state, 'done', end.status);
      await assertShowsLinuxRun(tab, sample);
      assertOwnFilesOnly(await tab.evaluate(watchedFigures), folderUrl);
    } finally {
      await tab.close();
    }
  });
});
