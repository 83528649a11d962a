// Checks of the page as a person without a mouse, or with a screen reader,
// meets it, for the browser test to call in each engine: axe-core's rules,
// the order in which the Tab key reaches things, and what the live regions
// announce.
//
// Each function takes the test's tab (tests/web/engines.mjs): evaluate(function,
// ...arguments), which runs in the page and returns what it returns,
// addScript(source), and press(keys) ("Tab", "Enter", "Shift+Tab").
import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';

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
