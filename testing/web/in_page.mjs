// Functions the page's tests run in the page (each on its own: no name from
// this module is seen there, only the page's own and the browser's). Each
// answers at once or after a bounded piece of work; the tests wait for a
// state by asking again (testing/web/page_session.mjs).

// Notes script errors, the page's longest pause (a timer that should fire
// every 10 ms), every status text with the time the page set it, the values
// the progress bar shows, what the page's policy refused, the files the page
// saves (instead of the browser's download), the Blob behind each URL it
// makes, the workers it ends and the Blobs it reads back.
export function watchPage() {
  window.watched = {errors: [], longestPauseMs: 0, longTasks: [], statusSeen: [], saved: [], blobs: new Map(),
                    refused: [], progressSeen: [], workersEnded: 0, blobsRead: 0};
  // The progress bar is no live region: its values are read as it goes, each
  // one drawn (a run of half a second may see no animation frame in some
  // engines) and at every frame.
  const bar = document.getElementById('progress');
  const seeBar = () => {
    const seen = window.watched.progressSeen;
    if (!bar.closest('[hidden]') && seen[seen.length - 1] !== bar.value) seen.push(bar.value);
  };
  new MutationObserver(seeBar).observe(document.body, {attributes: true, subtree: true,
                                                       attributeFilter: ['value', 'hidden']});
  const watchBar = () => {
    seeBar();
    requestAnimationFrame(watchBar);
  };
  requestAnimationFrame(watchBar);
  // Where the engine measures them (Chromium), the page's long tasks too.
  if (typeof PerformanceObserver === 'function' && (PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
    new PerformanceObserver((tasks) => {
      for (const task of tasks.getEntries()) window.watched.longTasks.push(Math.round(task.duration));
    }).observe({entryTypes: ['longtask']});
  }
  // What the page's policy refused: nothing the page itself does.
  document.addEventListener('securitypolicyviolation',
                            (event) => window.watched.refused.push(`${event.violatedDirective} ${event.blockedURI}`));
  // The page's policy lets it fetch nothing, Blob URLs included: the test
  // reads the Blob behind each URL the page makes, while the URL lives.
  const create = URL.createObjectURL;
  const revoke = URL.revokeObjectURL;
  URL.createObjectURL = (object) => {
    const url = create.call(URL, object);
    if (object instanceof Blob) window.watched.blobs.set(url, object);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    window.watched.blobs.delete(url);
    revoke.call(URL, url);
  };
  // The Blobs read back (the zip reads each batch once): how far a zip got.
  const readBlob = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = function() {
    window.watched.blobsRead += 1;
    return readBlob.call(this);
  };
  // The workers ended (Stop ends the run's worker).
  const terminate = Worker.prototype.terminate;
  Worker.prototype.terminate = function() {
    window.watched.workersEnded += 1;
    return terminate.call(this);
  };
  window.addEventListener('error', (event) => window.watched.errors.push(String(event.message)));
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    window.watched.longestPauseMs = Math.max(window.watched.longestPauseMs, now - last - 10);
    last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  // Each status text with the time the page set it: an observer's callback
  // comes after the rest of the page's task, which a busy machine can make
  // long, so the time is taken where the page sets its textContent (and,
  // should it change the text otherwise, when the observer sees it).
  const status = document.getElementById('status');
  const text = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
  let setAt = null;
  Object.defineProperty(status, 'textContent', {
    configurable: true,
    get() {
      return text.get.call(this);
    },
    set(value) {
      setAt = performance.now();
      text.set.call(this, value);
    },
  });
  new MutationObserver(() => {
    window.watched.statusSeen.push({text: status.textContent, at: setAt === null ? performance.now() : setAt});
    setAt = null;
  }).observe(status, {childList: true, characterData: true, subtree: true});
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function() {
    if (this.download && this.href.startsWith('blob:')) {
      window.watched.saved.push({name: this.download, href: this.href});
      return;
    }
    click.call(this);
  };
}

// What the page shows of its run: its state, where the volume came from,
// the status line (or the warning or the alert, when it speaks instead), the
// warning of a file that is not a whole volume, the alert, whether the result
// is busy, the progress bar and the count of bitmaps.
export function pageEnd() {
  return {state: document.body.dataset.state, source: document.body.dataset.source || '',
          status: document.getElementById('status').textContent || document.getElementById('warning').textContent ||
                  document.getElementById('stopped').textContent,
          warning: document.getElementById('warning').textContent,
          alert: document.getElementById('stopped').textContent,
          busy: document.getElementById('result').getAttribute('aria-busy'),
          progress: document.getElementById('progress').value,
          celCount: document.getElementById('cel-count').textContent};
}

// Marks the run shown now, before the page is given a volume: the next one is
// told from it (the page draws a new run's state a moment after it starts).
export function markRun() {
  window.runBefore = current;
  window.watched.longestPauseMs = 0;
  window.watched.longTasks = [];
  window.watched.statusSeen = [];
  window.watched.progressSeen = [];
}

// Where the run started since markRun stands: whether the page has drawn it
// yet (its view's record of the run it drew, page_view.js: until then the
// state and the figures shown are the last run's), its phase as drawn, how
// far it read, the bitmaps it has and the figures drawn of the page of
// figures shown. `settled`: it has ended, and the figures of its first page
// are drawn (the page draws them a few at a time).
export function runNow() {
  const run = current;
  const fresh = !!run && run !== window.runBefore && drawn.run === run;
  const figures = fresh ? document.querySelectorAll('#cels figure').length : 0;
  const state = fresh ? document.body.dataset.state : 'not drawn yet';
  return {fresh, state, progress: document.getElementById('progress').value, bitmaps: fresh ? run.bitmaps.length : 0,
          figures, settled: fresh && isOver(run) && state === run.phase && figures >= Math.min(100, run.bitmaps.length)};
}

export function watchedFigures() {
  const fetched = performance.getEntriesByType('resource').map((entry) => entry.name);
  return {errors: window.watched.errors, refused: window.watched.refused,
          longestPauseMs: Math.round(window.watched.longestPauseMs), longTasks: window.watched.longTasks,
          statusSeen: window.watched.statusSeen, progressSeen: window.watched.progressSeen, fetched, location: location.href};
}

// The first page of figures, shown; the count of bitmaps.
export function firstFiguresPage() {
  const previous = document.getElementById('previous-page');
  while (!previous.disabled && !document.getElementById('pager').hidden) previous.click();
  return Number(/[\d,]+/.exec(document.getElementById('cel-count').textContent)[0].replace(/,/g, ''));
}

export function figuresDrawn() {
  return document.querySelectorAll('#cels figure').length;
}

// The next page of figures, shown: whether there was one.
export function nextFiguresPage() {
  const next = document.getElementById('next-page');
  if (document.getElementById('pager').hidden || next.disabled) return false;
  next.click();
  return true;
}

// The figures of the page of figures shown: for every bitmap its name,
// caption, the bytes it shows (their digest), its preview (once on screen:
// its size, its step and its colours at the probes given by name, as the
// preview's pixels that stand for them), and what the browser itself decodes
// of the bytes the link saves (its size and colours).
export async function readFigures(probes, page) {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const figures = [];
  for (const figure of document.querySelectorAll('#cels figure')) {
    const preview = figure.querySelector('canvas.preview');
    const link = figure.querySelector('a.download');
    // A picture's palette is at the head of its group, beside its first cel.
    const group = figure.closest('section.picture');
    const swatch = !!group && group.querySelector('canvas.palette') !== null &&
                   group.querySelector('figure') === figure;
    const shown = {name: figure.dataset.name, page, download: link.download, swatch, text: link.textContent,
                   caption: figure.querySelector('figcaption').textContent};
    const bytes = await window.watched.blobs.get(link.href).arrayBuffer();
    shown.length = bytes.byteLength;
    shown.sha256 = hex(await crypto.subtle.digest('SHA-256', bytes));
    if (preview) {
      figure.scrollIntoView();
      // The preview is drawn once it comes near the screen.
      while (!['drawn', 'none'].includes(preview.dataset.preview)) await new Promise((resolve) => setTimeout(resolve, 20));
      const step = Number(preview.dataset.step);
      const drawnPixels = preview.getContext('2d', {willReadFrequently: true});
      shown.preview = {state: preview.dataset.preview, width: preview.width, height: preview.height, step,
                       label: preview.getAttribute('aria-label'),
                       colours: (probes[shown.name] || []).map(({x, y}) => {
                         const at = {x: Math.floor(x / step), y: Math.floor(y / step)};
                         return {x: at.x * step, y: at.y * step,
                                 rgb: [...drawnPixels.getImageData(at.x, at.y, 1, 1).data.slice(0, 3)]};
                       })};
      // The browser's own decoding of the bytes the link saves (its canvas
      // only for a bitmap with probes, and each given back at once: some
      // engines hold canvases long after their last use).
      const img = new Image();
      img.src = link.href;
      await img.decode();
      shown.width = img.naturalWidth;
      shown.height = img.naturalHeight;
      shown.colours = [];
      if (probes[shown.name]) {
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const context = canvas.getContext('2d', {willReadFrequently: true});
        context.drawImage(img, 0, 0);
        shown.colours = probes[shown.name].map(({x, y}) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)]);
        canvas.width = 0;
        canvas.height = 0;
      }
      img.removeAttribute('src');
    }
    figures.push(shown);
  }
  return figures;
}

// The listing as the page shows it and saves it, and the report.
export function listingShown() {
  const listing = document.getElementById('download-listing');
  return {
    fileName: current.file.name,
    listing: document.getElementById('listing').textContent,
    listingHref: listing.href,
    listingName: listing.download,
    report: document.getElementById('report').textContent,
    reportHidden: document.getElementById('failure').hidden,
  };
}

// A piece of the Blob at `href`, in base64.
export async function blobPiece(href, at, size) {
  if (!window.fetchedBlobs) window.fetchedBlobs = new Map();
  if (!window.fetchedBlobs.has(href)) window.fetchedBlobs.set(href, window.watched.blobs.get(href));
  const blob = window.fetchedBlobs.get(href);
  const bytes = new Uint8Array(await blob.slice(at, at + size).arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return {base64: btoa(text), size: blob.size};
}

// The size of the Blob at `href` and the SHA-256 digest of its bytes.
export async function blobDigest(href) {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const blob = window.watched.blobs.get(href);
  return {size: blob.size, sha256: hex(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()))};
}

// Clicks the zip's button: how many files the page had saved before.
export function startZip() {
  const before = window.watched.saved.length;
  document.getElementById('download-all').click();
  return before;
}

// How far the zip is: the file saved once it is made, and the Blobs read.
export function zipNow(before) {
  const saved = window.watched.saved;
  return {saved: saved.length > before ? saved[saved.length - 1] : null, blobsRead: window.watched.blobsRead,
          fileName: current.file.name};
}

// The digest of the last bitmap the page kept, read back from its Blob, and
// its name.
export function lastBitmapRead() {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const bitmap = current.bitmaps[current.bitmaps.length - 1];
  return bitmapBlob(bitmap).arrayBuffer().then(async (bytes) => ({
    name: bitmap.name, length: bytes.byteLength, sha256: hex(await crypto.subtle.digest('SHA-256', bytes)),
  }));
}

// Links within the page that lead to nothing there (a listing line leads to
// its picture's cels on whichever page of figures they are: the page shows
// that page).
export function linksToNothing() {
  return [...document.querySelectorAll('a[href^="#"]')]
      .filter((link) => !document.getElementById(decodeURIComponent(link.hash.slice(1))) &&
                        !(link.classList.contains('picture-line') &&
                          current.pictureFirst.has(link.hash.slice('#picture-'.length))))
      .map((link) => `${link.textContent} (${link.getAttribute('href')})`);
}
