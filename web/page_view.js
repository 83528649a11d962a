// The page's elements: draws what the run's state holds (page_state.js).
// Every drawing is bounded, whatever the volume: the listing's first lines,
// one page of figures at a time, a preview decoded (preview.js, at a bounded
// size) only while its figure is near the screen, one palette swatch per
// picture on the page.
'use strict';

const kFiguresPerPage = 100;

const elements = {
  drop: document.getElementById('drop'),
  input: document.getElementById('volume-input'),
  stop: document.getElementById('stop'),
  progress: document.getElementById('progress'),
  progressLabel: document.getElementById('progress-label'),
  status: document.getElementById('status'),
  warning: document.getElementById('warning'),
  stopped: document.getElementById('stopped'),
  endHelp: document.getElementById('end-help'),
  result: document.getElementById('result'),
  listing: document.getElementById('listing'),
  listingHint: document.getElementById('listing-hint'),
  listingMore: document.getElementById('listing-more'),
  listingShown: document.getElementById('listing-shown'),
  downloadListing: document.getElementById('download-listing'),
  failure: document.getElementById('failure'),
  report: document.getElementById('report'),
  reportMeaning: document.getElementById('report-meaning'),
  reportTodo: document.getElementById('report-todo'),
  reportLocation: document.getElementById('report-location'),
  celCount: document.getElementById('cel-count'),
  downloadAll: document.getElementById('download-all'),
  // The pager above the figures and its copy below them.
  pagers: [...document.querySelectorAll('.pager')].map((pager) => ({
    pager,
    text: pager.querySelector('.pager-text'),
    previous: pager.querySelector('.previous-page'),
    next: pager.querySelector('.next-page'),
  })),
  zipFailed: document.getElementById('zip-failed'),
  saveToFolder: document.getElementById('save-to-folder'),
  folderSaved: document.getElementById('folder-saved'),
  budget: document.getElementById('budget'),
  storage: document.getElementById('storage'),
  storageText: document.getElementById('storage-text'),
  clearStorage: document.getElementById('clear-storage'),
  sample: document.getElementById('run-sample'),
  cels: document.getElementById('cels'),
};

// The README as the page's folder has it for a browser (made from README.md
// by the build), opened beside the page: a new tab, so that the run stays.
const kReadmePage = 'README.html';

// What is drawn of the run: how much of the listing, which page of figures
// and the Blob URLs it made (revoked with the page).
const drawn = {run: null, headLength: 0, page: 0, figures: 0, urls: [], listingUrl: null, observer: null,
               group: null, linked: false, announced: 0, previews: new Map(), helpFor: null, savingToFolder: false};

// The status line while a run goes on is a live region: it is rewritten at
// most this often, so that a screen reader is not kept talking.
const kAnnounceEveryMs = 2000;

const sizeText = celdumpStatusText.size;

function hex8(value) {
  return value.toString(16).toUpperCase().padStart(8, '0');
}

// What the page says of the run, and where: [region, text], the region
// being 'status' (the status line: the run goes on, or ended as asked),
// 'warning' (it ended with status 0 on a file that is not a whole volume) or
// 'alert' (an end that is not the one asked for). The phase is the key of
// its text.
function statusOf(run) {
  const counts = runCounts(run);
  const texts = celdumpStatusText;
  const said = {
    reading: () => ['status', texts.reading(counts)],
    running: () => ['status', texts.running(counts)],
    done: () => {
      const fit = volumeFit(run);
      return fit.kind === 'whole' ? ['status', texts.done(counts)] : ['warning', texts.notWhole({...counts, fit})];
    },
    failed: () => {
      const explained = celdumpReport.explain(report(run));
      return ['alert', texts.failed({...counts, message: explained ? explained.message : `exit status ${run.status}`})];
    },
    stopped: () => ['alert', texts.stopped(counts)],
    overBudget: () => ['alert', texts.overBudget({...counts, budgetText: sizeText(run.limit)})],
    notRun: () => ['alert', run.fileChanged ? texts.fileChanged(counts) : texts.notRun({...counts, why: run.failure})],
  };
  return said[run.phase]();
}

// Words with links into the README (celdumpStatusText's parts: a text, or
// {text, section}), as the page's nodes.
function withReadmeLinks(parts) {
  return parts.map((part) => {
    if (typeof part === 'string') return part;
    const link = document.createElement('a');
    link.className = 'readme';
    link.href = `${kReadmePage}#${part.section}`;
    link.textContent = part.text;
    opensBeside(link);
    return link;
  });
}

// A link that opens in a tab of its own, and the page stays as it is.
function opensBeside(link) {
  link.target = '_blank';
  link.rel = 'noopener';
}

// What the page keeps of a run, as its address sets it, and, once a run
// keeps its bitmaps on disk, as the browser grants it there.
const wholeMiB = (bytes) => `${celdumpStatusText.grouped(Math.round(bytes / (1024 * 1024)))} MiB`;

function drawBudget(budget, run) {
  const mib = wholeMiB;
  elements.budget.textContent = run && run.keptOn === 'disk' ?
    celdumpStatusText.budgetOnDisk({grantedText: sizeText(run.disk.granted)}) :
    celdumpStatusText.budget({budgetText: mib(budget.bytes), asked: budget.asked,
                              maxText: mib(kMaxBudgetMiB * 1024 * 1024)});
}

// The line on where the page keeps bitmaps (page.js showStorage): {use:
// {used, granted}} on disk, with Clear (which a run going on disables), or
// {why, fromDisk} in memory, up to `budgetBytes`.
function drawStorage(shown, budgetBytes, clearable) {
  if (shown.use !== undefined) {
    elements.storageText.textContent = shown.use ?
      celdumpStatusText.storageOnDisk({usedText: sizeText(shown.use.used), grantedText: sizeText(shown.use.granted)}) :
      celdumpStatusText.storageOnDisk({usedText: '', grantedText: ''});
    elements.clearStorage.hidden = false;
    elements.clearStorage.disabled = !clearable;
  } else {
    elements.storageText.textContent = celdumpStatusText.storageInMemory({budgetText: wholeMiB(budgetBytes),
                                                                         why: shown.why, fromDisk: shown.fromDisk});
    elements.clearStorage.hidden = true;
  }
}

// A palette's swatch, its colours drawn once they are read from the
// bitmap's own colour table.
function paletteCanvas(bitmap, label) {
  const canvas = document.createElement('canvas');
  canvas.className = 'palette';
  canvas.width = 16;
  canvas.height = 16;
  colourTable(bitmap).then((palette) => {
    const image = new ImageData(16, 16);
    for (let index = 0; index < 256; ++index) {
      // Blue, green, red, unused.
      image.data[index * 4] = palette[index * 4 + 2];
      image.data[index * 4 + 1] = palette[index * 4 + 1];
      image.data[index * 4 + 2] = palette[index * 4];
      image.data[index * 4 + 3] = 255;
    }
    canvas.getContext('2d').putImageData(image, 0, 0);
  }, () => {});
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', label);
  canvas.title = label;
  return canvas;
}

// A preview is decoded while its figure is near the screen, and given back
// (its canvas emptied) when it leaves: the previews held at once are those
// near the screen, each at most kPreviewPixels. Its canvas says where it is
// (data-preview): '' (not drawn), 'drawing', 'drawn' or 'none' (the bitmap's
// bytes could not be read, or are none the preview shows).
function previewObserver() {
  if (!drawn.observer) {
    drawn.observer = new IntersectionObserver((seen) => {
      for (const entry of seen) {
        const preview = drawn.previews.get(entry.target);
        if (!preview) continue;
        preview.near = entry.isIntersecting;
        if (preview.near) drawPreview(entry.target, preview);
        else if (entry.target.dataset.preview === 'drawn') dropPreview(entry.target);
      }
    }, {rootMargin: '400px'});
  }
  return drawn.observer;
}

async function drawPreview(canvas, preview) {
  if (canvas.dataset.preview !== '') return;
  canvas.dataset.preview = 'drawing';
  let image = null;
  try {
    image = await decodePreview(bitmapBlob(preview.bitmap));
  } catch {
    image = null;
  }
  // The figure left the page, or the screen, while it was decoded.
  if (drawn.previews.get(canvas) !== preview) return;
  if (!image) {
    canvas.dataset.preview = 'none';
    preview.caption.textContent += '; its preview could not be drawn';
    return;
  }
  if (!preview.near) {
    canvas.dataset.preview = '';
    return;
  }
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.getContext('2d').putImageData(new ImageData(image.rgba, image.width, image.height), 0, 0);
  canvas.dataset.preview = 'drawn';
  canvas.dataset.step = String(image.step);
}

function dropPreview(canvas) {
  canvas.width = 0;
  canvas.height = 0;
  canvas.dataset.preview = '';
}

function figureOf(run, bitmap) {
  const url = URL.createObjectURL(bitmapBlob(bitmap));
  drawn.urls.push(url);
  const figure = document.createElement('figure');
  figure.dataset.name = bitmap.name;
  const size = document.createElement('span');
  size.className = 'size';
  if (bitmap.complete && bitmap.width > 0 && bitmap.height > 0) {
    const canvas = document.createElement('canvas');
    canvas.className = 'preview';
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', bitmap.name);
    canvas.width = 0;
    canvas.height = 0;
    canvas.dataset.preview = '';
    // Small cels enlarged by whole steps, up to 8 times, to at least 96
    // pixels; its room kept before its preview is drawn.
    const scale = Math.max(1, Math.min(8, Math.ceil(96 / Math.max(bitmap.width, bitmap.height))));
    canvas.style.width = `${bitmap.width * scale}px`;
    canvas.style.aspectRatio = `${bitmap.width} / ${bitmap.height}`;
    figure.append(canvas);
    drawn.previews.set(canvas, {bitmap, near: false, caption: size});
    previewObserver().observe(canvas);
  }
  const caption = document.createElement('figcaption');
  const label = document.createElement('span');
  label.className = 'name';
  label.textContent = bitmap.name;
  if (bitmap.complete) {
    const step = bitmap.width > 0 && bitmap.height > 0 ? previewStep(bitmap.width, bitmap.height) : 1;
    size.textContent = `${bitmap.width} × ${bitmap.height}, ${sizeText(bitmap.length)}` +
                       (step > 1 ? `; preview at 1/${step} of its size` : '');
  } else {
    size.textContent = `incomplete (${sizeText(bitmap.length)}): the run stopped while writing it`;
    size.classList.add('incomplete');
  }
  const download = document.createElement('a');
  download.className = 'download';
  download.href = url;
  download.download = bitmap.name;
  download.textContent = `Download ${bitmap.name}`;
  caption.append(label, size, download);
  figure.append(caption);
  return figure;
}

function clearFigures() {
  if (drawn.observer) drawn.observer.disconnect();
  for (const canvas of drawn.previews.keys()) dropPreview(canvas);
  drawn.previews.clear();
  for (const url of drawn.urls) URL.revokeObjectURL(url);
  drawn.urls = [];
  drawn.figures = 0;
  drawn.group = null;
  elements.cels.textContent = '';
}

// The way from a picture's group back to its listing line: a link while the
// run goes on (to the listing itself until the lines are links) and once the
// line is shown; otherwise words that say where the line is.
function backTo(entry) {
  if (drawn.linked && !document.getElementById(`entry-${entry}`)) {
    const missing = document.createElement('span');
    missing.className = 'back-missing';
    missing.textContent = drawn.run.listing.bytes > shownListing(drawn.run).length ?
      `Entry ${entry}: its line is not among the lines shown` :
      `Entry ${entry}: its line is not in the listing (the run ended before the program printed it)`;
    return missing;
  }
  const back = document.createElement('a');
  back.className = 'back';
  back.href = `#entry-${entry}`;
  back.textContent = `Back to entry ${entry} in the listing`;
  return back;
}

// A picture's group: its heading, the way back to its listing line, its
// palette (one per picture) and its cels.
function pictureGroup(run, bitmap) {
  const key = bitmap.picture;
  const payload = parseInt(key, 16);
  const entry = Number.isNaN(payload) ? '' : hex8(payload - kEntryHeaderSize);
  const section = document.createElement('section');
  section.className = 'picture';
  section.id = `picture-${key}`;
  section.tabIndex = -1;
  section.setAttribute('aria-labelledby', `picture-${key}-heading`);
  const heading = document.createElement('h3');
  heading.id = `picture-${key}-heading`;
  heading.textContent = entry ? `Picture at ${key} (entry ${entry})` : key;
  const header = document.createElement('div');
  header.className = 'picture-header';
  header.append(heading);
  if (entry) header.append(backTo(entry));
  if (hasColourTable(bitmap)) {
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    const caption = document.createElement('span');
    caption.textContent = 'Palette';
    caption.setAttribute('aria-hidden', 'true');
    swatch.append(paletteCanvas(bitmap,
                                `Palette of the picture at ${key}: 256 colours, index 0 top left, by rows of 16`),
                  caption);
    header.append(swatch);
  }
  const cels = document.createElement('div');
  cels.className = 'cels';
  section.append(header, cels);
  elements.cels.append(section);
  return {picture: key, cels};
}

// The figures of the page shown, as far as the run has got, a few at a time:
// each figure registers a Blob URL, which some engines do synchronously, so
// a draw stops after kDrawSliceMs and says whether figures are left.
const kDrawSliceMs = 25;

function drawFigures(run) {
  const started = performance.now();
  const first = drawn.page * kFiguresPerPage;
  const end = Math.min(run.bitmaps.length, first + kFiguresPerPage);
  let figures = [];
  let index = first + drawn.figures;
  for (; index < end && performance.now() - started < kDrawSliceMs; ++index) {
    const bitmap = run.bitmaps[index];
    if (!drawn.group || drawn.group.picture !== bitmap.picture) {
      if (drawn.group && figures.length > 0) drawn.group.cels.append(...figures);
      figures = [];
      drawn.group = pictureGroup(run, bitmap);
    }
    figures.push(figureOf(run, bitmap));
  }
  if (figures.length > 0) drawn.group.cels.append(...figures);
  drawn.figures = index - first;
  const pages = Math.max(1, Math.ceil(run.bitmaps.length / kFiguresPerPage));
  const number = celdumpStatusText.grouped;
  for (const pager of elements.pagers) {
    pager.pager.hidden = pages < 2;
    pager.text.textContent = run.bitmaps.length === 0 ? '' :
        `Bitmaps ${number(first + 1)}–${number(end)} of ${number(run.bitmaps.length)}, ` +
        `page ${number(drawn.page + 1)} of ${number(pages)}`;
    pager.previous.disabled = drawn.page === 0;
    pager.next.disabled = drawn.page + 1 >= pages;
  }
  return index < end;
}

// Returns whether figures are left to draw.
function showPage(run, page) {
  clearFigures();
  drawn.page = page;
  return drawFigures(run);
}

function drawListing(run) {
  if (drawn.headLength < run.listing.head.length) {
    elements.listing.append(run.listing.head.slice(drawn.headLength));
    drawn.headLength = run.listing.head.length;
  }
  if (!isOver(run)) return;
  // The whole output is in: the report apart, the listing whole as a file.
  const shown = shownListing(run);
  if (!drawn.linked) {
    linkListing(run, shown);
    drawn.linked = true;
    // The ways back drawn while it ran, now that the lines are links.
    for (const back of elements.cels.querySelectorAll('a.back')) back.replaceWith(backTo(back.hash.slice('#entry-'.length)));
  }
  const text = report(run);
  elements.report.textContent = text;
  elements.failure.hidden = text === '';
  const explained = text === '' ? null : celdumpReport.explain(text, {locationKnown: run.locationKnown});
  elements.reportMeaning.textContent = explained ? explained.meaning : '';
  for (const [element, said] of [[elements.reportTodo, explained && explained.todo],
                                 [elements.reportLocation, explained && explained.location]]) {
    element.textContent = said || '';
    element.hidden = element.previousElementSibling.hidden = !said;
  }
  if (!drawn.listingUrl) {
    drawn.listingUrl = URL.createObjectURL(listingBlob(run));
    elements.downloadListing.href = drawn.listingUrl;
    elements.downloadListing.download = listingName(run);
  }
  const lines = listingLines(run);
  const shownLines = (shown.match(/\n/g) || []).length;
  const number = celdumpStatusText.grouped;
  const cut = cutLine(run) !== '' && shown.length === run.listing.bytes;
  elements.listingMore.hidden = false;
  elements.downloadListing.hidden = run.listing.bytes === 0;
  // No line printed: no empty box, no words on how to move in it.
  elements.listing.hidden = elements.listingHint.hidden = run.listing.bytes === 0;
  if (run.listing.bytes === 0) {
    elements.listingShown.textContent = 'The program printed no line before the run ended.';
  } else if (shownLines < lines) {
    elements.listingShown.textContent = `The first ${number(shownLines)} of ${number(lines)} lines are shown. `;
  } else {
    elements.listingShown.textContent = cut ? 'The last line is cut short: the run ended as the program printed it. ' : '';
  }
}

// The listing shown, as the program printed it, each picture's line a link
// to its cels.
function linkListing(run, shown) {
  const parts = [];
  let plain = '';
  for (const line of shown.split(/(?<=\n)/)) {
    const match = kListingLine.exec(line.replace(/\n$/, ''));
    const picture = match ? hex8(parseInt(match[1], 16) + kEntryHeaderSize) : null;
    if (!picture || !run.pictureFirst.has(picture)) {
      plain += line;
      continue;
    }
    if (plain !== '') parts.push(plain);
    plain = '';
    const text = line.replace(/\r?\n$/, '');
    const link = document.createElement('a');
    link.id = `entry-${match[1]}`;
    link.href = `#picture-${picture}`;
    link.className = 'picture-line';
    link.textContent = text;
    link.setAttribute('aria-label', `${text}: a picture, go to its cels`);
    // One tab stop for the whole listing: the arrow keys go from line to line.
    link.tabIndex = -1;
    parts.push(link, line.slice(text.length));
  }
  if (plain !== '') parts.push(plain);
  elements.listing.replaceChildren(...parts);
  // A line the run ended in is marked so by the style (page.css): the text
  // stays what the program printed, as the download has it.
  elements.listing.classList.toggle('cut-short', cutLine(run) !== '' && shown.length === run.listing.bytes);
}

// In the listing, the arrow keys (and Home, End) go from one picture's line
// to the next; the listing itself is one stop of the Tab key.
function moveInListing(event) {
  const steps = {ArrowDown: 1, ArrowUp: -1, Home: -Infinity, End: Infinity};
  if (!(event.key in steps)) return;
  const links = [...elements.listing.querySelectorAll('a.picture-line')];
  if (links.length === 0) return;
  const at = links.indexOf(document.activeElement);
  const step = steps[event.key];
  let next;
  if (step === -Infinity) next = 0;
  else if (step === Infinity) next = links.length - 1;
  else next = at < 0 ? (step > 0 ? 0 : links.length - 1) : Math.max(0, Math.min(links.length - 1, at + step));
  event.preventDefault();
  links[next].focus();
}

// From a listing line to its picture's group (on its page of figures), and
// back; the focus goes with it.
function followLink(run, link) {
  if (link.classList.contains('picture-line')) {
    const picture = link.hash.slice('#picture-'.length);
    const first = run.pictureFirst.get(picture);
    if (first === undefined) return;
    const page = Math.floor(first / kFiguresPerPage);
    if (page !== drawn.page) showPage(run, page);
  }
  // A line beyond the listing's window (or before the run's end, when the
  // lines are not links yet): the way back goes to the listing itself.
  const target = document.getElementById(link.hash.slice(1)) ||
                 (link.classList.contains('back') ? elements.listing : null);
  if (!target) return;
  target.focus();
  target.scrollIntoView({block: 'nearest'});
}

// A live region is told a text only when it changes: each telling is said
// again.
function say(region, text) {
  if (region.textContent !== text) region.textContent = text;
}

function setPhase(run) {
  const phase = run ? run.phase : 'idle';
  document.body.dataset.state = phase;
  if (run && run.source) document.body.dataset.source = run.source;
  const running = phase === 'reading' || phase === 'running';
  // The status line, while running, changes at a bounded rate; the warning
  // and the alert speak once, at the end.
  const [region, text] = run ? statusOf(run) : ['status', ''];
  const now = performance.now();
  if (phase !== 'running' || elements.status.textContent === '' || now - drawn.announced >= kAnnounceEveryMs ||
      !elements.status.textContent.startsWith('Running')) {
    say(elements.status, region === 'status' ? text : '');
    drawn.announced = now;
  }
  say(elements.warning, region === 'warning' ? text : '');
  say(elements.stopped, region === 'alert' ? text : '');
  // The status line takes no room while the warning or the alert speaks.
  elements.status.hidden = region !== 'status';
  // At the page's limit, what can be done for the rest.
  const help = phase === 'overBudget';
  if (help && drawn.helpFor !== run) {
    elements.endHelp.replaceChildren(...withReadmeLinks(celdumpStatusText.overBudgetHelp({store: run.store})));
    drawn.helpFor = run;
  }
  elements.endHelp.hidden = !help;
  document.title = run ? `${kTitle}: ${celdumpStatusText.file(runFile(run))}` : kTitle;
  elements.stop.hidden = !running;
  elements.progressLabel.hidden = !running;
  if (run && running) elements.progress.value = run.volumeSize > 0 ? Math.min(1, readUpTo(run) / run.volumeSize) : 0;
  elements.result.setAttribute('aria-busy', running ? 'true' : 'false');
}

// No run shown: the page as it is before the first.
function drawNoRun() {
  clearFigures();
  if (drawn.listingUrl) URL.revokeObjectURL(drawn.listingUrl);
  Object.assign(drawn, {run: null, headLength: 0, page: 0, listingUrl: null, linked: false});
  elements.listing.textContent = '';
  elements.result.hidden = true;
  setPhase(null);
}

const kTitle = document.title;

// Draws the run as it now stands; a new run clears what the last one drew.
// Returns whether there is more to draw (figures of the page shown).
function draw(run) {
  if (drawn.run !== run) {
    clearFigures();
    if (drawn.listingUrl) URL.revokeObjectURL(drawn.listingUrl);
    Object.assign(drawn, {run, headLength: 0, page: 0, listingUrl: null, linked: false});
    elements.listing.textContent = '';
    elements.listing.classList.remove('cut-short');
    elements.listing.hidden = elements.listingHint.hidden = false;
    elements.report.textContent = '';
    elements.failure.hidden = true;
    elements.listingMore.hidden = true;
    elements.downloadListing.removeAttribute('href');
    elements.zipFailed.textContent = '';
    elements.folderSaved.textContent = '';
    elements.result.hidden = false;
    delete document.body.dataset.source;
  }
  drawListing(run);
  const more = drawFigures(run);
  const count = run.bitmaps.length;
  const number = celdumpStatusText.grouped(count);
  elements.celCount.textContent = isOver(run) ? `(${number})` : `(${number} so far)`;
  elements.downloadAll.disabled = !isOver(run) || count === 0;
  // Where the browser lets a page write into a folder the person chooses.
  elements.saveToFolder.hidden = typeof window.showDirectoryPicker !== 'function';
  if (!drawn.savingToFolder) elements.saveToFolder.disabled = elements.downloadAll.disabled;
  setPhase(run);
  return more;
}
