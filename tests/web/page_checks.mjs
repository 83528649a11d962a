// Checks of the page as a person without a mouse, or with a screen reader,
// or on a narrow screen, meets it, for the page's tests to call in each
// engine: axe-core's rules, the order in which the Tab key reaches things,
// what the live regions announce, and the layout at a phone's width.
//
// Each function takes the test's tab (testing/web/page_session.mjs, openTab):
// evaluate(function, ...arguments), which runs in the page and returns what it
// returns, read (the same, for a function that only reads the page),
// addScript(source), press(keys) ("Tab", "Enter", "Shift+Tab") and
// screenshot(file).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';

import {settings} from '../../testing/web/page_session.mjs';

// ---- axe-core ----------------------------------------------------------------

let axeSource = null;

// Rules whose "needs review" results count as violations: an ARIA attribute
// the element's role does not allow.
const kReviewedRules = ['aria-prohibited-attr'];

function readAxe(nodeModules) {
  if (axeSource === null) {
    const require = createRequire(path.join(nodeModules, 'index.js'));
    axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  }
  return axeSource;
}

// axe-core's violations on the page as it is now, each as "rule (impact):
// target, ..." so that a failure names what to fix, and the results it
// leaves for review of the rules in kReviewedRules, which the page must not
// leave open either. axe is put in the page once; the page's policy does not
// govern what the test evaluates there.
export async function axeViolations(page, nodeModules) {
  const present = await page.evaluate(() => typeof window.axe === 'object');
  if (!present) await page.addScript(readAxe(nodeModules));
  const violations = await page.evaluate(async (reviewedRules) => {
    // No preload: axe would fetch the page's style sheet itself, which the
    // page's policy refuses on a page from disk.
    const results = await window.axe.run(document, {resultTypes: ['violations', 'incomplete'], preload: false});
    const reviewed = results.incomplete.filter((result) => reviewedRules.includes(result.id));
    return [...results.violations, ...reviewed].map((violation) => ({
      rule: violation.id,
      impact: violation.impact,
      help: violation.help,
      targets: violation.nodes.map((node) => node.target.join(' ')),
    }));
  }, kReviewedRules);
  return violations.map((v) => `${v.rule} (${v.impact}): ${v.help}: ${v.targets.join(', ')}`);
}

export async function assertNoAxeViolation(tab, when) {
  assert.deepEqual(await axeViolations(tab, settings.nodeModules), [], `axe-core ${when}`);
}

// ---- the keyboard ------------------------------------------------------------

// What has the focus, as a person hears it: its role and its name.
function describeFocus() {
  const element = document.activeElement;
  if (!element || element === document.body || element === document.documentElement) return null;
  const labelled = element.getAttribute('aria-labelledby');
  const name = element.getAttribute('aria-label') ||
               (labelled && labelled.split(' ').map((id) => document.getElementById(id)?.textContent || '')
                                .join(' ')) ||
               (element.labels && element.labels.length > 0 && element.labels[0].textContent) ||
               element.textContent || element.title || '';
  return {
    tag: element.tagName.toLowerCase(),
    type: element.getAttribute('type') || '',
    id: element.id,
    role: element.getAttribute('role') || '',
    name: name.replace(/\s+/g, ' ').trim(),
  };
}

export function focusText(focus) {
  return focus ? `${focus.tag}${focus.id ? '#' + focus.id : ''} "${focus.name}"` : '(nothing)';
}

// Puts the focus at the top of the page, before everything the Tab key
// reaches (a blur alone leaves the place Tab goes on from where the focus
// was, in some engines): the first element takes the focus, made focusable
// for as long as it has it.
export function focusTop(page) {
  return page.evaluate(() => {
    const first = document.body.firstElementChild;
    first.setAttribute('tabindex', '-1');
    first.addEventListener('blur', () => first.removeAttribute('tabindex'), {once: true});
    first.focus();
    window.scrollTo(0, 0);
  });
}

// Every stop the Tab key makes from the top of the page until it leaves it
// or comes round again (at most `limit`).
export async function tabOrder(page, limit = 400, keys = 'Tab') {
  await focusTop(page);
  const stops = [];
  for (let step = 0; step < limit; ++step) {
    await page.press(keys);
    const focus = await page.evaluate(describeFocus);
    if (focus === null) break;
    const first = stops[0];
    if (first && focus.tag === first.tag && focus.id === first.id && focus.name === first.name) break;
    stops.push(focus);
  }
  return stops;
}

// Presses Tab until `wanted(focus)` holds for what has the focus (at most
// `limit` times): the focus, or null when it never came.
export async function tabTo(page, wanted, limit = 400, keys = 'Tab') {
  for (let step = 0; step < limit; ++step) {
    await page.press(keys);
    const focus = await page.evaluate(describeFocus);
    if (focus && wanted(focus)) return focus;
  }
  return null;
}

export function currentFocus(page) {
  return page.evaluate(describeFocus);
}

// ---- announcements -----------------------------------------------------------

// Starts recording what the page's live regions say: every text each
// region (role status or alert, or aria-live) takes, with the time.
export function recordAnnouncements(page) {
  return page.evaluate(() => {
    window.announcements = [];
    const regions = document.querySelectorAll('[role="status"], [role="alert"], [aria-live]');
    for (const region of regions) {
      const role = region.getAttribute('role') || `live-${region.getAttribute('aria-live')}`;
      new MutationObserver(() => {
        const text = region.textContent.trim();
        if (text !== '') window.announcements.push({role, id: region.id, text, at: performance.now()});
      }).observe(region, {childList: true, characterData: true, subtree: true});
    }
    return regions.length;
  });
}

export function announcements(page) {
  return page.evaluate(() => window.announcements);
}

// ---- a narrow screen ---------------------------------------------------------

// The page's layout as it stands, for a narrow screen: what is wider than
// the page (or scrolls sideways inside), whether the status line takes room
// while the alert speaks, figures whose image has no height yet, whether the
// explanation's pairs stack, and which pagers show.
function narrowLayout() {
  const root = document.documentElement;
  // The root's own width where the test narrowed it (engines.mjs, WebKit).
  const width = Math.min(root.clientWidth, Math.round(root.getBoundingClientRect().width));
  const wide = [];
  if (root.scrollWidth > root.clientWidth) wide.push(`the page scrolls: ${root.scrollWidth} px in ${root.clientWidth}`);
  for (const element of document.querySelectorAll('body *')) {
    if (element.closest('[hidden]') || element.closest('.visually-hidden')) continue;
    const box = element.getBoundingClientRect();
    if (box.width === 0) continue;
    const name = element.id ? `#${element.id}` : `${element.tagName.toLowerCase()}.${element.className}`;
    if (box.right > width + 0.5) wide.push(`${name} ends at ${Math.round(box.right)} px`);
    const style = getComputedStyle(element);
    if (['auto', 'scroll'].includes(style.overflowX) && element.scrollWidth > element.clientWidth + 1) {
      wide.push(`${name} scrolls sideways: ${element.scrollWidth} px in ${element.clientWidth}`);
    }
  }
  const terms = [...document.querySelectorAll('#report-explained dt')].filter((term) => !term.hidden);
  const explanationStacked = terms.length > 0 && terms.every((term) =>
    Math.abs(term.getBoundingClientRect().left - term.nextElementSibling.getBoundingClientRect().left) < 1);
  const flatFigures = [...document.querySelectorAll('#cels canvas.preview')]
      .filter((preview) => preview.dataset.preview !== 'drawn' && preview.getBoundingClientRect().height < 1)
      .map((preview) => preview.getAttribute('aria-label'));
  return {width, wide: wide.slice(0, 20),
          alert: document.getElementById('stopped').textContent !== '' || document.getElementById('warning').textContent !== '',
          statusHeight: document.getElementById('status').getBoundingClientRect().height, explanationStacked,
          flatFigures: flatFigures.slice(0, 5), bitmaps: current ? current.bitmaps.length : 0,
          pagers: [...document.querySelectorAll('.pager')].map((pager) => !pager.hidden)};
}

// The page in its state now, on a screen 390 px wide (tab.resize): nothing
// wider than the screen, no blank band above an alert, figures that keep
// their room before their preview; a screenshot of it,
// narrow-ENGINE-WHEN.png in the artefacts. The layout seen (narrowLayout).
export async function assertNarrow(tab, when) {
  const seen = await tab.read(narrowLayout);
  assert.ok(seen.width <= 390 && seen.width >= 300, `the page is ${seen.width} px wide`);
  assert.deepEqual(seen.wide, [], `wider than the screen ${when}`);
  if (seen.alert) assert.equal(seen.statusHeight, 0, `a band above the alert ${when}`);
  assert.deepEqual(seen.flatFigures, [], `figures without height before their preview ${when}`);
  await tab.screenshot(path.join(settings.artefacts, `narrow-${tab.engine}-${when.replace(/\W+/g, '-')}.png`));
  return seen;
}
