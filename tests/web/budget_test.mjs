// The page's budget made small (index.html?budget=1), on a narrow screen: a
// run that passes it stops there with what fits, the bitmaps written before
// it (the beginning of the Linux program's, byte for byte) and the listing
// the program had printed.
import assert from 'node:assert/strict';

import {lastBitmapRead} from '../../testing/web/in_page.mjs';
import {assertNoLinkToNothing, assertShowsLinuxRun, linuxRun, openTab, pageTests, recordFigure,
        runVolume} from '../../testing/web/page_session.mjs';
import {assertNarrow} from './page_checks.mjs';

// listed: whether the program had printed listing lines when it stopped (one
// picture asking for 65,535 cels, whose line the program still holds;
// 20,000 pictures, whose first lines it has printed).
const kCases = [{name: 'asks65535', listed: false}, {name: 'manyCels', listed: true}];

pageTests('budget', ({session, test}) => {
  test('at the budget of 1 MiB: stopped, with the bitmaps and the listing lines that fit', async () => {
    const small = await openTab(session, session.served.url + 'index.html?budget=1');
    try {
      await small.resize(390, 844);
      assert.equal(await small.read(() => document.getElementById('budget').textContent), 'at most 1 MiB');
      for (const {name, listed} of kCases) {
        const linux = linuxRun(session, name);
        const run = await runVolume(small, name);
        assert.equal(run.state, 'overBudget', run.status);
        assert.match(run.status, /^Stopped: the program's output passed 1\.0 MiB/);
        const kept = Number(/[\d,]+/.exec(run.celCount)[0].replace(/,/g, ''));
        // How much of the volume the run covered: the entries listed, and the
        // bytes to the end of the last of them.
        const covered = /\. The run covered ([\d,]+) entr(?:y|ies) of \S+ \([\d.,]+ (?:bytes|KiB|MiB)\), its first ([\d,]+) bytes/
            .exec(run.status);
        assert.equal(!covered, /\. The run stopped before the program had printed the first line of the listing/
            .test(run.status), run.status);
        const entries = covered ? Number(covered[1].replace(/,/g, '')) : 0;
        recordFigure(session, `${name} at a budget of 1 MiB: ${kept} bitmaps and ${entries} listing lines kept`);
        assert.ok(kept > 0 && kept < linux.names.length, `${name}: ${kept} bitmaps kept`);
        assert.equal(entries > 0, listed, `${name}: ${entries} listing lines kept`);
        await assertShowsLinuxRun(small, linux, {pagesAtMost: 1, cut: true});
        const shownLines = (await small.read(() => document.getElementById('listing').textContent)).split('\n');
        assert.equal(shownLines.length - 1, entries, `${name}: the lines shown are the lines counted`);
        if (covered) {
          const [offset, packed] = shownLines[shownLines.length - 2].split(/ : | -> /).map((field) => parseInt(field, 16));
          assert.equal(Number(covered[2].replace(/,/g, '')), offset + 13 + packed, `${name}: the bytes covered`);
        }
        // Under the alert, where the rest is: the programs, each a link into
        // the README beside the page.
        const help = await small.read(() => {
          const words = document.getElementById('end-help');
          return {hidden: words.hidden, links: [...words.querySelectorAll('a')].map((link) =>
            ({text: link.textContent, href: link.getAttribute('href'), target: link.target}))};
        });
        assert.equal(help.hidden, false);
        assert.deepEqual(help.links.map((link) => link.text), ['the npm package', 'celdump.exe', 'the Debian package']);
        assert.ok(help.links.every((link) => /^README\.html#[a-z-]+$/.test(link.href) && link.target === '_blank'),
                  JSON.stringify(help.links));
        const last = await small.evaluate(lastBitmapRead);
        assert.equal(last.name, linux.names[kept - 1]);
        assert.equal(last.sha256, linux.digests.get(last.name), `${last.name}, the last bitmap kept`);
        await assertNarrow(small, `at the budget, ${name}`);
        await assertNoLinkToNothing(small, `at the budget, ${name}`);
      }
    } finally {
      await small.close();
    }
  });
});
