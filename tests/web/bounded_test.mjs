// The bounds of the page's tests (testing/web/bounded.mjs), under node alone:
// a call the browser never answers fails, naming where the test was and the
// call, after saying that it still waits; an answer or a failure of the call
// itself passes through; a wait that sees nothing change fails with what it
// saw, and one that sees its state comes back with it.
import assert from 'node:assert/strict';
import {mock, test} from 'node:test';

import {bounded, isNoAnswer, waitFor} from '../../testing/web/bounded.mjs';

const place = {engine: 'webkit', subject: 'served', test: 'volumes one after another'};
const small = {ms: 300, sayEveryMs: 100, stallMs: 300};

// The progress lines said while `body` runs.
async function linesSaid(body) {
  const log = mock.method(console, 'log', () => {});
  try {
    const outcome = await body().then((value) => ({value}), (error) => ({error}));
    return {...outcome, lines: log.mock.calls.map((call) => call.arguments.join(' '))};
  } finally {
    log.mock.restore();
  }
}

test('a call that is never answered fails, naming the engine, the subject, the test and the call', async () => {
  const {error, lines} = await linesSaid(() => bounded(place, 'pageEnd in the page', new Promise(() => {}), small));
  assert.equal(error.message, 'webkit served, "volumes one after another": pageEnd in the page: no answer from the ' +
                              'browser in 0.3 s');
  assert.ok(isNoAnswer(error));
  assert.ok(lines.length > 0, 'it said that it waited');
  for (const line of lines) {
    assert.match(line, /^# webkit served \(\d+ s\): still waiting for pageEnd in the page \(\d+ s\)$/);
  }
});

test('an answer, and a call\'s own failure, pass through as they are', async () => {
  const answered = await linesSaid(() => bounded(place, 'runNow in the page', Promise.resolve({state: 'done'}), small));
  assert.deepEqual(answered, {value: {state: 'done'}, lines: []});
  const own = new Error('runNow: javascript error: current is not defined');
  const failed = await linesSaid(() => bounded(place, 'runNow in the page', Promise.reject(own), small));
  assert.equal(failed.error, own);
  assert.ok(!isNoAnswer(failed.error));
});

test('a wait that sees nothing change fails with what it saw; one that sees its state returns it', async () => {
  const stuck = await linesSaid(() => waitFor(place, 'the end of the run', async () => ({state: 'running', cels: 3}),
                                              (seen) => seen.state === 'done', small));
  assert.equal(stuck.error.message, 'webkit served, "volumes one after another": waiting for the end of the run: ' +
                                    'nothing changed in 0.3 s: {"state":"running","cels":3}');
  // Each answer new, long past the stall bound: a slow run is not a stuck one.
  let asked = 0;
  const slow = await linesSaid(() => waitFor(place, 'the end of the run', async () => {
    await new Promise((resolve) => setTimeout(resolve, 10));
    asked += 1;
    return {state: asked < 10 ? 'running' : 'done', cels: asked};
  }, (seen) => seen.state === 'done', small));
  assert.deepEqual(slow.value, {state: 'done', cels: 10});
});
