// The bounds of the page's tests: every call to a browser within a time of
// its own, every wait for a state of the page until what it sees stops
// changing, each saying every half minute what it still waits for; and the
// progress lines that name where a test is. A place is the record that
// names it: {engine, subject, test} (testing/web/page_session.mjs's session).
//
// The bounds tell a hang from slow work, far beyond what a machine busy with
// other work takes: a call answers in milliseconds to a few seconds (a page
// of figures decoded, axe-core's rules, 8 MiB of a Blob), so four minutes
// without an answer is a browser that does not answer; the page's runs, its
// drawing and its zips change what a wait sees many times a second, so five
// minutes of nothing new is a page that is stuck.

// The longest one call to the browser may take, short of the engines' own
// bounds (testing/web/engines.mjs), so that this one names the call.
export const kCallMs = 240000;
// The longest a wait for a state may see nothing change.
export const kStallMs = 300000;
// A line that says what a call or a wait still waits for, this often.
export const kSayEveryMs = 30000;
// How often a wait asks again (a call of a millisecond or so).
const kPollMs = 25;

// Where a place is, as a failure names it.
export function where(place) {
  return `${place.engine} ${place.subject}${place.test ? `, "${place.test}"` : ''}`;
}

// A line of progress, named by the engine and the subject, with the seconds
// since the test's process began (a TAP comment, as node's test runner
// prints its own).
export function say(place, text) {
  console.log(`# ${place.engine} ${place.subject} (${Math.round(performance.now() / 1000)} s): ${text}`);
}

// `promise`, or a failure that names the place and `what` once `ms` have
// passed without it; every `sayEveryMs` until then, a line that it waits.
export function bounded(place, what, promise, {ms = kCallMs, sayEveryMs = kSayEveryMs} = {}) {
  const started = Date.now();
  let timer;
  let ticker;
  const late = new Promise((resolve, reject) => {
    ticker = setInterval(() => say(place, `still waiting for ${what} (${Math.round((Date.now() - started) / 1000)} s)`),
                         sayEveryMs);
    timer = setTimeout(() => reject(new Error(`${where(place)}: ${what}: no answer from the browser in ${ms / 1000} s`)),
                       ms);
  });
  return Promise.race([promise, late]).finally(() => {
    clearTimeout(timer);
    clearInterval(ticker);
  });
}

// Whether `error` is a call's failure to answer in time (bounded's).
export function isNoAnswer(error) {
  return /: no answer from the browser in [\d.]+ s$/.test(error.message);
}

// Asks `ask()` (a promise of what it sees) until `done(seen)` holds: the last
// answer. Says what it sees every `sayEveryMs`; fails, with what it saw, when
// that has not changed for `stallMs`.
export async function waitFor(place, what, ask, done, {stallMs = kStallMs, sayEveryMs = kSayEveryMs} = {}) {
  let last = null;
  let changedAt = Date.now();
  let saidAt = Date.now();
  for (;;) {
    const seen = await ask();
    if (done(seen)) return seen;
    const text = JSON.stringify(seen);
    const now = Date.now();
    if (text !== last) {
      last = text;
      changedAt = now;
    } else if (now - changedAt >= stallMs) {
      throw new Error(`${where(place)}: waiting for ${what}: nothing changed in ${stallMs / 1000} s: ${text}`);
    }
    if (now - saidAt >= sayEveryMs) {
      say(place, `waiting for ${what}: ${text}`);
      saidAt = now;
    }
    await new Promise((resolve) => setTimeout(resolve, kPollMs));
  }
}
