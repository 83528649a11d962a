// The page as a person with a keyboard or a screen reader meets it: axe-core
// finds nothing before, during and after a run, after a failure and after a
// stop; the Tab key reaches everything, in order; the arrow keys and Enter go
// through the listing and its groups; the failure report explained in the
// README's words; Stop, pressed from the keyboard, ends the worker, says what
// was written as an alert, and keeps the Linux program's first bitmaps.
import assert from 'node:assert/strict';
import fs from 'node:fs';

import {pageEnd, watchedFigures} from '../../testing/web/in_page.mjs';
import {sha256} from '../../testing/web/linux_run.mjs';
import {assertNoLinkToNothing, assertOwnFilesOnly, kUnlistedText, linuxRun, openTab, pageTests, runVolume, settings,
        startRun, waitFor, waitForEnd} from '../../testing/web/page_session.mjs';
import {assertNoAxeViolation, currentFocus, focusText, focusTop, tabOrder, tabTo} from './page_checks.mjs';

// The README's row for a message in "When something goes wrong": what it
// means and what to do, as plain words.
function readmeRow(message) {
  const row = fs.readFileSync(settings.readmePath, 'utf8').split('\n').find((line) => line.startsWith(`| ${message} |`));
  assert.ok(row, `the README's table has a row for "${message}"`);
  const plain = (cell) => cell.replace(/`/g, '').replace(/\[([^\]]+)\]\([^)]+\)/g, '$1').trim();
  const [meaning, todo] = row.split(' | ').slice(1).map((cell) => plain(cell.replace(/ \|$/, '')));
  return {meaning, todo};
}

// The first words of a README cell, as the page begins its sentence.
function opening(cell) {
  const words = cell.split(/[(:;]/)[0].trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

const isDownload = (focus) => focus.tag === 'a' && /^Download [0-9A-F]{8}_[0-9A-F]{2,}\.bmp$/.test(focus.name);

// Tab reaches the chooser, the listing, each picture's line, the zip, each
// group's way back and each download; Enter goes from a line to its group
// and back.
async function assertKeyboardOnAFinishedRun(tab, linux) {
  const order = await tabOrder(tab);
  const text = order.map(focusText).join('\n');
  const pictures = [...new Set(linux.names.map((name) => name.slice(0, 8)))];
  const at = (wanted) => order.findIndex(wanted);
  const chooser = at((focus) => focus.id === 'volume-input');
  const listing = at((focus) => focus.id === 'listing');
  const zip = at((focus) => focus.id === 'download-all');
  assert.ok(chooser >= 0 && listing > chooser && zip > listing, `Tab reaches the chooser, listing, zip:\n${text}`);
  const lineLinks = order.filter((focus) => focus.tag === 'a' && /: a picture, go to its cels$/.test(focus.name));
  assert.equal(lineLinks.length, 0, `the listing is one stop of the Tab key:\n${text}`);
  const backLinks = order.filter((focus) => /^Back to entry [0-9A-F]{8} in the listing$/.test(focus.name));
  assert.equal(backLinks.length, pictures.length, `one way back per picture:\n${text}`);
  assert.deepEqual(order.filter(isDownload).map((focus) => focus.name), linux.names.map((name) => `Download ${name}`),
                   `every download, named by its file, in order:\n${text}`);
  assert.ok(order.indexOf(order.find(isDownload)) > zip, 'the zip comes before the cels');

  // In the listing, the arrow keys go from each picture's line to the next.
  const entryOf = (picture) => (parseInt(picture, 16) - 13).toString(16).toUpperCase().padStart(8, '0');
  await focusTop(tab);
  assert.ok(await tabTo(tab, (focus) => focus.id === 'listing'), 'Tab reaches the listing');
  const lines = [];
  for (let step = 0; step <= pictures.length; ++step) {
    await tab.press('ArrowDown');
    lines.push((await currentFocus(tab)).id);
  }
  assert.deepEqual(lines, [...pictures.map((picture) => `entry-${entryOf(picture)}`), `entry-${entryOf(pictures.at(-1))}`],
                   'ArrowDown goes from line to line and stays on the last');
  await tab.press('Home');
  assert.equal((await currentFocus(tab)).id, `entry-${entryOf(pictures[0])}`);
  await tab.press('End');
  const payload = pictures[pictures.length - 1];
  const entry = entryOf(payload);
  assert.equal((await currentFocus(tab)).id, `entry-${entry}`);
  await tab.press('Enter');
  let focus = await currentFocus(tab);
  assert.equal(focus && focus.id, `picture-${payload}`, `Enter on the line goes to its group: ${focusText(focus)}`);
  const back = (next) => next.name === `Back to entry ${entry} in the listing`;
  assert.ok(await tabTo(tab, back, 3), 'the way back is the group\'s first stop');
  const firstCel = await tabTo(tab, isDownload, 10);
  assert.equal(firstCel && firstCel.name, `Download ${linux.names.find((name) => name.startsWith(payload))}`);
  assert.ok(await tabTo(tab, back, 10, 'Shift+Tab'), 'Shift+Tab goes back to the way back');
  await tab.press('Enter');
  focus = await currentFocus(tab);
  assert.equal(focus && focus.id, `entry-${entry}`, `Enter on the way back goes to the line: ${focusText(focus)}`);
}

// Presses `keys` on the button that has the focus. Firefox, driven over
// WebDriver BiDi, delivers the key's events but not a button's activation
// (a person's Enter does activate it): there the test checks the events came
// to the button, then activates it as the key would.
async function pressOnButton(engine, tab, keys) {
  if (engine !== 'firefox') {
    await tab.press(keys);
    return;
  }
  await tab.evaluate(() => {
    window.keysOnButton = [];
    document.activeElement.addEventListener('keyup', (event) => window.keysOnButton.push(event.key), {once: true});
  });
  await tab.press(keys);
  const seen = await tab.evaluate(() => window.keysOnButton);
  assert.deepEqual(seen, [keys], 'the key came to the button');
  await tab.evaluate(() => document.activeElement.click());
}

// Starts recording what the alert region says.
function recordAlerts() {
  window.alertsSeen = [];
  const alert = document.getElementById('stopped');
  new MutationObserver(() => window.alertsSeen.push(alert.textContent))
      .observe(alert, {childList: true, characterData: true, subtree: true});
}

// The workers the page has ended, and whether its zip button is there to
// press (it is drawn with the run's end).
function afterTheStop() {
  const zip = document.getElementById('download-all');
  return {workersEnded: window.watched.workersEnded, zipReady: !zip.disabled && !zip.closest('[hidden]')};
}

// What the page holds of the stopped run: the name and digest of the first
// 50 bitmaps.
async function heldBitmaps() {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  return Promise.all(current.bitmaps.slice(0, 50).map(async (bitmap) =>
    [bitmap.name, hex(await crypto.subtle.digest('SHA-256', await bitmapBlob(bitmap).arrayBuffer()))]));
}

pageTests('keyboard', ({engine, session, test}) => {
  test('keyboard and screen reader: axe-core before, during, after a run, a failure and a stop; Tab ' +
       'reaches everything; Stop ends the worker', async () => {
    const sample = linuxRun(session, 'sample');
    const many = linuxRun(session, 'manyCelsAgain');
    const tab = await openTab(session, session.served.url);
    try {
      await assertNoAxeViolation(tab, 'before a run');
      const first = await tabOrder(tab, 3);
      assert.equal(first[0] && first[0].id, 'volume-input', `the file chooser first: ${first.map(focusText)}`);

      let run = await runVolume(tab, 'sample');
      assert.equal(run.state, 'done', run.status);
      assert.equal(run.busy, 'false');
      await assertNoAxeViolation(tab, 'after a run');
      await assertKeyboardOnAFinishedRun(tab, sample);

      // The report explained in the README's words.
      run = await runVolume(tab, 'damaged');
      assert.equal(run.state, 'failed', run.status);
      const explained = await tab.evaluate(() => ({meaning: document.getElementById('report-meaning').textContent,
                                                   todo: document.getElementById('report-todo').textContent}));
      const row = readmeRow('Read beyond end of file');
      assert.ok(explained.meaning.startsWith(opening(row.meaning)), `${explained.meaning}\nis the README's\n${row.meaning}`);
      assert.equal(explained.todo, opening(row.todo) + '.');
      await assertNoAxeViolation(tab, 'after a run that failed');

      // During a run.
      await startRun(tab, 'manyCels');
      const during = await tab.evaluate(pageEnd);
      assert.equal(during.busy, 'true', 'aria-busy while it runs');
      await assertNoAxeViolation(tab, 'during a run');

      // Another, stopped from the keyboard.
      await tab.evaluate(recordAlerts);
      await startRun(tab, 'manyCelsAgain');
      await focusTop(tab);
      const stop = await tabTo(tab, (focus) => focus.id === 'stop', 5);
      assert.ok(stop && stop.name === 'Stop', `Tab reaches Stop after the file chooser: ${JSON.stringify(await tab.evaluate(pageEnd))}`);
      const endedBefore = (await tab.read(afterTheStop)).workersEnded;
      await pressOnButton(engine, tab, 'Enter');
      const end = await waitForEnd(tab, 'the run stopped from the keyboard');
      assert.equal(end.state, 'stopped', end.status);
      assert.equal(end.busy, 'false');
      const match = new RegExp('^Stopped by you at (\\d+)% of many-cels-again\\.vol \\([\\d.]+ MiB\\): ' +
                               '([\\d,]+) entr(?:y|ies) listed, ' +
                               '([\\d,]+) bitmaps? written so far\\.' + kUnlistedText)
                        .exec(end.alert);
      assert.ok(match, `the stop said as an alert: ${JSON.stringify(end)}`);
      const written = Number(match[3].replace(/,/g, ''));
      assert.equal(end.celCount, `(${match[3]})`);
      await assertNoLinkToNothing(tab, 'after a stop');
      assert.ok(written < many.names.length && Number(match[1]) < 100, end.alert);
      // The worker has ended: nothing more comes. A redraw, as after any
      // message, tells the alert nothing new (each telling is said again).
      const stopped = await waitFor(tab, 'the zip button after the stop', afterTheStop, [], (seen) => seen.zipReady);
      assert.equal(stopped.workersEnded, endedBefore + 1, 'Stop ended the run\'s worker');
      await tab.evaluate(() => draw(current));
      assert.deepEqual(await tab.evaluate(pageEnd), end);
      assert.deepEqual(await tab.evaluate(() => window.alertsSeen), [end.alert]);
      // What was handed over before the stop is the Linux program's first bitmaps.
      const held = await tab.evaluate(heldBitmaps);
      assert.deepEqual(held, many.names.slice(0, held.length).map((name) => [name, sha256(many.files.get(name))]));
      await assertNoAxeViolation(tab, 'after a stopped run');
      const after = await tabOrder(tab);
      assert.ok(!after.some((focus) => focus.id === 'stop'), 'no Stop once stopped');
      assert.ok(after.some((focus) => focus.id === 'download-all'), `the zip of what was written: ${after.map(focusText)}`);

      assertOwnFilesOnly(await tab.evaluate(watchedFigures), session.served.url);
    } finally {
      await tab.close();
    }
  });
});
