// The page's elements: draws what the run's state holds (page-state.js).
// Every drawing is bounded, whatever the volume: the listing's first lines,
// one page of figures at a time, a preview decoded only once its figure is
// on screen, one palette swatch per picture on the page.
'use strict';

const kFiguresPerPage = 100;

const elements = {
  drop: document.getElementById('drop'),
  input: document.getElementById('volume-input'),
  status: document.getElementById('status'),
  result: document.getElementById('result'),
  listing: document.getElementById('listing'),
  listingMore: document.getElementById('listing-more'),
  listingShown: document.getElementById('listing-shown'),
  downloadListing: document.getElementById('download-listing'),
  report: document.getElementById('report'),
  celCount: document.getElementById('cel-count'),
  downloadAll: document.getElementById('download-all'),
  pager: document.getElementById('pager'),
  pagerText: document.getElementById('pager-text'),
  previousPage: document.getElementById('previous-page'),
  nextPage: document.getElementById('next-page'),
  cels: document.getElementById('cels'),
};

// What is drawn of the run: how much of the listing, which page of figures
// and the Blob URLs it made (revoked with the page).
const drawn = {run: null, headLength: 0, page: 0, figures: 0, urls: [], listingUrl: null, observer: null};

function sizeText(bytes) {
  if (bytes < 1024) return bytes + ' bytes';
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KiB';
  return (bytes / (1024 * 1024)).toFixed(1) + ' MiB';
}

function entriesText(count) {
  return `${count} ${count === 1 ? 'entry' : 'entries'}`;
}

function bitmapsText(count) {
  return `${count} bitmap${count === 1 ? '' : 's'}`;
}

function statusText(run) {
  const name = run.file.name;
  const entries = entriesText(listingLines(run));
  const wrote = bitmapsText(run.bitmaps.length);
  switch (run.phase) {
    case 'reading':
      return `Reading ${name} (${sizeText(run.volumeSize)})…`;
    case 'running':
      return run.listing.lines === 0 ? `Running on ${name} (${sizeText(run.volumeSize)})…`
                                     : `Running on ${name}: ${entries} listed so far…`;
    case 'failed':
      return `The program could not be run: ${run.failure}`;
    case 'done':
      return `Done: ${entries} listed, ${wrote} written (exit status 0, ${(run.runMs / 1000).toFixed(1)} s).`;
    default:
      break;
  }
  if (run.overBudget) {
    return `Stopped: the program's output passed ${sizeText(run.budget)}, more than this page keeps; ` +
           `what it wrote until then is below (${wrote}, ${entries} listed). ` +
           'Run celdump on the volume itself for all of it.';
  }
  const incomplete = incompleteCount(run);
  return `Stopped with the report below (exit status ${run.status}) after ${entries}; ${wrote} written before it` +
         (incomplete > 0 ? `, ${incomplete} of them incomplete.` : '.');
}

function paletteCanvas(palette) {
  const canvas = document.createElement('canvas');
  canvas.className = 'palette';
  canvas.width = 16;
  canvas.height = 16;
  const image = new ImageData(16, 16);
  for (let index = 0; index < 256; ++index) {
    // Blue, green, red, unused.
    image.data[index * 4] = palette[index * 4 + 2];
    image.data[index * 4 + 1] = palette[index * 4 + 1];
    image.data[index * 4 + 2] = palette[index * 4];
    image.data[index * 4 + 3] = 255;
  }
  canvas.getContext('2d').putImageData(image, 0, 0);
  canvas.title = 'palette: 256 colours, index 0 top left, by rows of 16';
  return canvas;
}

// A preview is decoded once its figure comes near the screen.
function previewObserver() {
  if (!drawn.observer) {
    drawn.observer = new IntersectionObserver((seen) => {
      for (const entry of seen) {
        if (!entry.isIntersecting) continue;
        const img = entry.target;
        img.src = img.dataset.src;
        drawn.observer.unobserve(img);
      }
    }, {rootMargin: '400px'});
  }
  return drawn.observer;
}

function figureOf(run, bitmap, withPalette) {
  const url = URL.createObjectURL(bitmapBlob(bitmap));
  drawn.urls.push(url);
  const figure = document.createElement('figure');
  figure.dataset.name = bitmap.name;
  if (bitmap.complete && bitmap.width > 0 && bitmap.height > 0) {
    const img = document.createElement('img');
    img.alt = bitmap.name;
    img.dataset.src = url;
    // Small cels enlarged by whole steps, up to 8 times, to at least 96 pixels.
    const scale = Math.max(1, Math.min(8, Math.ceil(96 / Math.max(bitmap.width, bitmap.height))));
    img.width = bitmap.width * scale;
    img.height = bitmap.height * scale;
    figure.append(img);
    previewObserver().observe(img);
  }
  const caption = document.createElement('figcaption');
  const label = document.createElement('span');
  label.className = 'name';
  label.textContent = bitmap.name;
  const size = document.createElement('span');
  size.className = 'size';
  if (bitmap.complete) {
    size.textContent = `${bitmap.width} × ${bitmap.height}, ${sizeText(bitmap.length)}`;
  } else {
    size.textContent = `incomplete (${sizeText(bitmap.length)}): the run stopped while writing it`;
    size.classList.add('incomplete');
  }
  const download = document.createElement('a');
  download.className = 'download';
  download.href = url;
  download.download = bitmap.name;
  download.textContent = 'download';
  caption.append(label, size);
  if (withPalette && bitmap.palette >= 0) caption.append(paletteCanvas(run.palettes[bitmap.palette]));
  caption.append(download);
  figure.append(caption);
  return figure;
}

function clearFigures() {
  if (drawn.observer) drawn.observer.disconnect();
  for (const url of drawn.urls) URL.revokeObjectURL(url);
  drawn.urls = [];
  drawn.figures = 0;
  elements.cels.textContent = '';
}

// The figures of the page shown, as far as the run has got, a few at a time:
// each figure registers a Blob URL, which some engines do synchronously, so
// a draw stops after kDrawSliceMs and says whether figures are left.
const kDrawSliceMs = 25;

function drawFigures(run) {
  const started = performance.now();
  const first = drawn.page * kFiguresPerPage;
  const end = Math.min(run.bitmaps.length, first + kFiguresPerPage);
  const figures = [];
  let index = first + drawn.figures;
  for (; index < end && performance.now() - started < kDrawSliceMs; ++index) {
    const bitmap = run.bitmaps[index];
    const previous = index > first ? run.bitmaps[index - 1] : null;
    figures.push(figureOf(run, bitmap, !previous || previous.picture !== bitmap.picture));
  }
  if (figures.length > 0) elements.cels.append(...figures);
  drawn.figures = index - first;
  const pages = Math.max(1, Math.ceil(run.bitmaps.length / kFiguresPerPage));
  elements.pager.hidden = pages < 2;
  elements.pagerText.textContent = run.bitmaps.length === 0 ? '' :
      `Bitmaps ${first + 1}–${end} of ${run.bitmaps.length}, page ${drawn.page + 1} of ${pages}`;
  elements.previousPage.disabled = drawn.page === 0;
  elements.nextPage.disabled = drawn.page + 1 >= pages;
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
  if (shown.length !== elements.listing.textContent.length) elements.listing.textContent = shown;
  const text = report(run);
  elements.report.textContent = text;
  elements.report.hidden = text === '';
  if (!drawn.listingUrl) {
    drawn.listingUrl = URL.createObjectURL(listingBlob(run));
    elements.downloadListing.href = drawn.listingUrl;
    elements.downloadListing.download = kListingName;
  }
  const lines = listingLines(run);
  const shownLines = (shown.match(/\n/g) || []).length;
  elements.listingMore.hidden = false;
  elements.listingShown.textContent = shownLines < lines ?
      `The first ${shownLines} of ${lines} lines are shown. ` : '';
}

function setPhase(run) {
  document.body.dataset.state = run ? run.phase : 'idle';
  if (run && run.source) document.body.dataset.source = run.source;
  elements.status.textContent = run ? statusText(run) : '';
  elements.status.classList.toggle('stopped', !!run && (run.phase === 'stopped' || run.phase === 'failed'));
}

// Draws the run as it now stands; a new run clears what the last one drew.
// Returns whether there is more to draw (figures of the page shown).
function draw(run) {
  if (drawn.run !== run) {
    clearFigures();
    if (drawn.listingUrl) URL.revokeObjectURL(drawn.listingUrl);
    Object.assign(drawn, {run, headLength: 0, page: 0, listingUrl: null});
    elements.listing.textContent = '';
    elements.report.textContent = '';
    elements.report.hidden = true;
    elements.listingMore.hidden = true;
    elements.downloadListing.removeAttribute('href');
    elements.result.hidden = false;
    delete document.body.dataset.source;
  }
  drawListing(run);
  const more = drawFigures(run);
  const count = run.bitmaps.length;
  elements.celCount.textContent = isOver(run) ? `(${count})` : `(${count} so far)`;
  elements.downloadAll.disabled = !isOver(run) || count === 0;
  setPhase(run);
  return more;
}
