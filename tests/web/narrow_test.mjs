// The page on a screen 390 px wide: no sideways scroll in any state (before a
// run, after one, with the report, on a foreign file, stopped with more than
// one page of figures, after a zip that failed), and at a run's end no link to
// nothing.
import assert from 'node:assert/strict';

import {pageEnd} from '../../testing/web/in_page.mjs';
import {assertNoLinkToNothing, assertShowsLinuxRun, linuxRun, openTab, pageTests, runVolume, startRun, waitFor,
        waitForEnd} from '../../testing/web/page_session.mjs';
import {assertNarrow} from './page_checks.mjs';

// A zip whose Blobs cannot be read: the failure the page says beside its
// button, once it says one.
function failZip() {
  window.readBlob = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = () => Promise.reject(new Error('the Blob could not be read'));
  document.getElementById('download-all').click();
}

function zipFailure() {
  return document.getElementById('zip-failed').textContent;
}

function readBlobsAgain() {
  Blob.prototype.arrayBuffer = window.readBlob;
}

pageTests('narrow', ({session, test}) => {
  test('the page at 390 px: no sideways scroll in any state; at a run\'s end no link to nothing', async () => {
    const sample = linuxRun(session, 'sample');
    const tab = await openTab(session, session.served.url);
    try {
      await tab.resize(390, 844);
      await assertNarrow(tab, 'before a run');
      let run = await runVolume(tab, 'sample');
      assert.equal(run.state, 'done', run.status);
      await assertShowsLinuxRun(tab, sample);
      await assertNarrow(tab, 'after the sample');
      run = await runVolume(tab, 'damaged');
      assert.equal(run.state, 'failed', run.status);
      const failed = await assertNarrow(tab, 'with the report');
      assert.ok(failed.explanationStacked, 'the explanation\'s pairs stack');
      run = await runVolume(tab, 'foreign');
      assert.equal(run.state, 'done', run.status);
      await assertNarrow(tab, 'on a foreign file');

      // Stopped with more than one page of figures: a pager above and below.
      await startRun(tab, 'manyCels');
      await tab.evaluate(() => document.getElementById('stop').click());
      run = await waitForEnd(tab, 'the stopped run');
      assert.equal(run.state, 'stopped', run.status);
      const stopped = await assertNarrow(tab, 'stopped');
      await assertNoLinkToNothing(tab, 'after a stop');
      if (stopped.bitmaps > 100) assert.deepEqual(stopped.pagers, [true, true], 'the pager above and below');

      // A zip that fails (the Blobs cannot be read) says so beside its
      // button; the run's end stays as it was.
      await tab.evaluate(failZip);
      let zip;
      try {
        zip = await waitFor(tab, 'the failed zip said', zipFailure, [], (said) => said !== '');
      } finally {
        await tab.evaluate(readBlobsAgain);
      }
      assert.equal(zip, 'The zip could not be made: the Blob could not be read. The bitmaps are still here, each ' +
                        'with its own download.');
      const after = await tab.read(pageEnd);
      assert.deepEqual({state: after.state, alert: after.alert}, {state: 'stopped', alert: run.alert},
                       'the run\'s end as it was');
      await assertNarrow(tab, 'after a failed zip');
    } finally {
      await tab.close();
    }
  });
});
