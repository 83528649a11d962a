// The page's half: takes the volume the user chose or dropped, runs celdump on
// it in a worker and shows what it printed and every bitmap it wrote.
//
// The worker's script is the function celdumpWorkerCode (celdump-worker.js,
// loaded by the page like any script), turned into a Blob: that works where a
// worker may not be loaded from a file, as on a page opened from disk. The
// bitmaps are the program's own bytes, shown through Blob URLs; nothing is
// sent anywhere.
'use strict';

const workerUrl = URL.createObjectURL(
    new Blob(['(' + celdumpWorkerCode.toString() + ')();\n'], {type: 'text/javascript'}));

const elements = {
  drop: document.getElementById('drop'),
  input: document.getElementById('volume-input'),
  stop: document.getElementById('stop'),
  progress: document.getElementById('progress'),
  progressLabel: document.getElementById('progress-label'),
  status: document.getElementById('status'),
  stopped: document.getElementById('stopped'),
  result: document.getElementById('result'),
  listing: document.getElementById('listing'),
  failure: document.getElementById('failure'),
  report: document.getElementById('report'),
  reportMeaning: document.getElementById('report-meaning'),
  reportTodo: document.getElementById('report-todo'),
  celCount: document.getElementById('cel-count'),
  downloadAll: document.getElementById('download-all'),
  cels: document.getElementById('cels'),
};

const kZipName = 'celdump-bitmaps.zip';
// The status line while a run goes on is a live region: it is rewritten at
// most this often, so that a screen reader is not kept talking.
const kAnnounceEveryMs = 2000;

// ---- the state of a run, apart from the elements that show it ----------------

// What the page holds of the last run: its worker while it runs, how far the
// program has read the volume (the end of the last entry listed), the
// listing's lines, the bitmaps with the Blob URLs that show them, and the
// pictures (their payload offset) that have cels.
function newRun(file) {
  return {
    file,
    worker: null,
    volumeSize: file ? file.size : 0,
    read: 0,
    entries: 0,
    listingChars: 0,
    partial: '',
    lastLine: null,
    bitmaps: [],
    urls: [],
    pictures: new Map(),
    lastAnnounced: 0,
  };
}

let run = newRun(null);

// A listing line: the entry's offset, packed and unpacked size in hexadecimal.
const kListingLine = /^([0-9A-F]+) : ([0-9A-F]+) -> ([0-9A-F]+)\r?$/;
// A cel's file name: its picture's payload offset and its number.
const kCelName = /^([0-9A-F]{8})_([0-9A-F]+)\.bmp$/;
// A payload begins 13 bytes after its entry, behind the entry's header.
const kEntryHeaderSize = 13;

function hex8(value) {
  return value.toString(16).toUpperCase().padStart(8, '0');
}

// Bytes as text, one character per byte, as a console shows the ASCII the
// program prints.
function bytesToText(bytes) {
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  }
  return text;
}

function sizeText(bytes) {
  if (bytes < 1024) return bytes + ' bytes';
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KiB';
  return (bytes / (1024 * 1024)).toFixed(1) + ' MiB';
}

// What the page tells of a bitmap the program wrote (an 8-bit palettised
// Windows bitmap): whether it is complete, its width and height (a negative
// height means rows from the top down) and its palette.
function readBitmap(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < 54 + 1024) return {complete: false};
  const width = view.getInt32(18, true);
  const height = view.getInt32(22, true);
  const fileSize = view.getUint32(2, true);
  // Width, height and file size are written last: a bitmap the run stopped
  // in still has zeros there.
  return {
    complete: fileSize === bytes.length,
    width,
    height: Math.abs(height),
    palette: bytes.subarray(54, 54 + 1024),
  };
}

// The report is what follows the listing: it begins a line with "Exception".
function splitReport(text) {
  const at = ('\n' + text).indexOf('\nException ');
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at)];
}

function counts() {
  return {
    read: run.read,
    size: run.volumeSize,
    entries: run.entries,
    bitmaps: run.bitmaps.length,
    cels: run.bitmaps.length,
    incomplete: run.bitmaps.filter((bitmap) => !bitmap.complete).length,
  };
}

// ---- the elements -------------------------------------------------------------

function setState(state, text) {
  document.body.dataset.state = state;
  const running = state === 'running' || state === 'reading';
  // An end that is not the one asked for is an alert; the rest is status.
  const alert = state === 'stopped' || state === 'cancelled' || state === 'failed';
  elements.status.textContent = alert ? '' : text;
  elements.stopped.textContent = alert ? text : '';
  elements.stop.hidden = !running;
  elements.progressLabel.hidden = !running;
  elements.result.setAttribute('aria-busy', running ? 'true' : 'false');
}

// How far the program has got: the progress bar at every piece, and the
// status line (its share of the volume and the cels so far) at a bounded
// rate.
function showProgress(force) {
  elements.progress.value = run.volumeSize > 0 ? Math.min(1, run.read / run.volumeSize) : 0;
  const now = performance.now();
  if (!force && now - run.lastAnnounced < kAnnounceEveryMs) return;
  run.lastAnnounced = now;
  setState('running', celdumpStatusText.running(counts()));
}

// The listing, exactly as the program printed it. Whole lines go in as they
// come; the line of a picture whose cels are there is a link to them. The
// program's output is buffered, so its cels may come before the line or
// after it: the last line is kept in a text node of its own, and becomes the
// link when they come. A line not yet ended waits for its end (or the run's).
function appendListing(text, final) {
  run.listingChars += text.length;
  const all = run.partial + text;
  const end = all.lastIndexOf('\n') + 1;
  run.partial = all.slice(end);
  if (end > 0) {
    const lines = all.slice(0, end).split('\n').slice(0, -1);
    let plain = '';
    lines.forEach((line, index) => {
      const entry = countLine(line);
      const last = index === lines.length - 1;
      if (entry >= 0 && run.pictures.has(hex8(entry + kEntryHeaderSize))) {
        if (plain !== '') elements.listing.append(plain);
        plain = '';
        elements.listing.append(...[pictureLink(line, entry)].flat(), '\n');
        if (last) run.lastLine = null;
      } else if (last) {
        if (plain !== '') elements.listing.append(plain);
        plain = '';
        const node = document.createTextNode(line + '\n');
        elements.listing.append(node);
        run.lastLine = {node, entry};
      } else {
        plain += line + '\n';
      }
    });
  }
  if (final && run.partial !== '') {
    elements.listing.append(run.partial);
    run.partial = '';
    run.lastLine = null;
  }
}

// Counts a listing line: one more entry, and the volume read up to its end.
// Its entry's offset, or -1 for a line of another shape.
function countLine(line) {
  const match = kListingLine.exec(line);
  if (!match) return -1;
  ++run.entries;
  const entry = parseInt(match[1], 16);
  run.read = entry + kEntryHeaderSize + parseInt(match[2], 16);
  return entry;
}

function groupId(payload) {
  return `picture-${hex8(payload)}`;
}

// A picture's listing line (without its line end) as the link to its cels.
function pictureLink(line, entry) {
  const text = line.replace(/\r$/, '');
  const link = document.createElement('a');
  link.id = `entry-${hex8(entry)}`;
  link.href = `#${groupId(entry + kEntryHeaderSize)}`;
  link.className = 'picture-line';
  link.textContent = text;
  link.setAttribute('aria-label', `${text}: a picture, go to its cels`);
  return link.textContent === line ? link : [link, line.slice(text.length)];
}

// Makes the last line the link to the picture at `payload`, when it is that
// picture's entry (its cels came after it, in a piece of their own).
function linkLastLine(payload) {
  const line = run.lastLine;
  if (!line || line.entry !== payload - kEntryHeaderSize) return;
  const text = line.node.textContent;
  line.node.replaceWith(...[pictureLink(text.slice(0, -1), line.entry)].flat(), '\n');
  run.lastLine = null;
}

function paletteCanvas(palette, label) {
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
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', label);
  canvas.title = label;
  return canvas;
}

// A picture's group: its heading, a link back to its listing line, its
// palette and its cels. The listing line becomes a link to the group.
function pictureGroup(payload, bitmap) {
  const key = hex8(payload);
  let group = run.pictures.get(key);
  if (group) return group;
  const entry = hex8(payload - kEntryHeaderSize);
  const section = document.createElement('section');
  section.className = 'picture';
  section.id = groupId(payload);
  section.tabIndex = -1;
  section.setAttribute('aria-labelledby', `picture-${key}-heading`);
  const heading = document.createElement('h3');
  heading.id = `picture-${key}-heading`;
  heading.textContent = `Picture at ${key} (entry ${entry})`;
  const back = document.createElement('a');
  back.className = 'back';
  back.href = `#entry-${entry}`;
  back.textContent = `Back to entry ${entry} in the listing`;
  const header = document.createElement('div');
  header.className = 'picture-header';
  header.append(heading, back);
  if (bitmap.palette) {
    header.append(paletteCanvas(bitmap.palette,
                                `Palette of the picture at ${key}: 256 colours, index 0 top left, by rows of 16`));
  }
  const cels = document.createElement('div');
  cels.className = 'cels';
  section.append(header, cels);
  elements.cels.append(section);
  group = {section, cels};
  run.pictures.set(key, group);

  linkLastLine(payload);
  return group;
}

// A group's line link and the group itself take the focus when reached from
// each other.
function followLink(event) {
  const link = event.target.closest('a.picture-line, a.back');
  if (!link) return;
  const target = document.getElementById(link.hash.slice(1));
  if (!target) return;
  event.preventDefault();
  if (link.classList.contains('back')) {
    target.focus();
  } else {
    target.focus({preventScroll: true});
  }
  target.scrollIntoView({block: 'nearest'});
}

function showBitmap(name, bytes) {
  const blob = new Blob([bytes], {type: 'image/bmp'});
  const url = URL.createObjectURL(blob);
  run.urls.push(url);
  const bitmap = readBitmap(bytes);
  run.bitmaps.push({name, blob, complete: bitmap.complete});

  const cel = kCelName.exec(name);
  const group = pictureGroup(cel ? parseInt(cel[1], 16) : 0, bitmap);
  const figure = document.createElement('figure');
  figure.dataset.name = name;
  if (bitmap.complete && bitmap.width > 0 && bitmap.height > 0) {
    const img = document.createElement('img');
    img.alt = name;
    img.src = url;
    // Small cels enlarged by whole steps, up to 8 times, to at least 96 pixels.
    const scale = Math.max(1, Math.min(8, Math.ceil(96 / Math.max(bitmap.width, bitmap.height))));
    img.width = bitmap.width * scale;
    img.height = bitmap.height * scale;
    figure.append(img);
  }
  const caption = document.createElement('figcaption');
  const label = document.createElement('span');
  label.className = 'name';
  label.textContent = name;
  const size = document.createElement('span');
  size.className = 'size';
  if (bitmap.complete) {
    size.textContent = `${bitmap.width} × ${bitmap.height}, ${sizeText(bytes.length)}`;
  } else {
    size.textContent = `incomplete (${sizeText(bytes.length)}): the run stopped while writing it`;
    size.classList.add('incomplete');
  }
  const download = document.createElement('a');
  download.className = 'download';
  download.href = url;
  download.download = name;
  download.textContent = `Download ${name}`;
  caption.append(label, size, download);
  figure.append(caption);
  group.cels.append(figure);
}

function showCelCount(final) {
  const count = run.bitmaps.length;
  elements.celCount.textContent = final ? `(${count})` : `(${count} so far)`;
}

function clearRun() {
  if (run.worker) run.worker.terminate();
  for (const url of run.urls) URL.revokeObjectURL(url);
  elements.listing.textContent = '';
  elements.report.textContent = '';
  elements.reportMeaning.textContent = '';
  elements.reportTodo.textContent = '';
  elements.failure.hidden = true;
  elements.cels.textContent = '';
  elements.celCount.textContent = '';
  elements.downloadAll.disabled = true;
}

function endWorker() {
  if (run.worker) run.worker.terminate();
  run.worker = null;
}

function showReport(report) {
  elements.report.textContent = report;
  const explained = celdumpReport.explain(report);
  elements.reportMeaning.textContent = explained ? explained.meaning : '';
  elements.reportTodo.textContent = explained && explained.todo ? explained.todo : '';
  elements.reportTodo.previousElementSibling.hidden = !(explained && explained.todo);
  elements.failure.hidden = false;
  return explained;
}

// ---- the worker's messages ---------------------------------------------------

const handlers = {
  started(message) {
    run.volumeSize = message.volumeSize;
    showProgress(true);
  },
  progress(message) {
    // A piece begins at a line's start; the report, if it has begun, is not
    // the listing's (it is shown with the rest of the output at the end).
    for (const written of message.files) showBitmap(written.name, written.bytes);
    appendListing(splitReport(bytesToText(message.text))[0], false);
    showCelCount(false);
    showProgress(false);
  },
  done(message) {
    endWorker();
    for (const written of message.files) showBitmap(written.name, written.bytes);
    // The listing is the whole output up to the report, exactly as the
    // program wrote it; what of it has not come yet comes now.
    const [listing, report] = splitReport(bytesToText(message.stdout));
    appendListing(listing.slice(run.listingChars), true);
    showCelCount(true);
    elements.downloadAll.disabled = run.bitmaps.length === 0;
    const now = {...counts(), runMs: message.runMs};
    if (message.status === 0 && report === '') {
      setState('done', celdumpStatusText.done(now));
    } else {
      const explained = showReport(report);
      setState('stopped', celdumpStatusText.failed({...now, message: explained ? explained.message :
                                                                   `exit status ${message.status}`}));
    }
  },
  failed(message) {
    endWorker();
    setState('failed', celdumpStatusText.notRun(message.message));
  },
};

function runOn(file) {
  clearRun();
  run = newRun(file);
  elements.result.hidden = false;
  setState('reading', celdumpStatusText.reading(file.name, sizeText(file.size)));
  const worker = new Worker(workerUrl);
  run.worker = worker;
  const current = run;
  worker.onmessage = (event) => {
    if (run !== current || run.worker !== worker) return;
    const handle = handlers[event.data.type];
    if (handle) handle(event.data);
  };
  worker.onerror = (event) => {
    if (run !== current || run.worker !== worker) return;
    endWorker();
    setState('failed', celdumpStatusText.notRun(event.message));
  };
  worker.postMessage({volume: file});
}

// Stop: the worker ends at once; what the page has is what was written so
// far, every bitmap of it complete (the one being written is not handed over).
function stopRun() {
  if (!run.worker) return;
  endWorker();
  showCelCount(true);
  elements.downloadAll.disabled = run.bitmaps.length === 0;
  setState('cancelled', celdumpStatusText.stopped(counts()));
  elements.input.focus();
}

function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The zip is made one member at a time, each bitmap read from its Blob and
// compressed in turn, the page answering between two members: at no time
// are all the bitmaps in memory at once.
async function zipBitmaps(bitmaps) {
  const parts = [];
  let failure = null;
  const zip = new fflate.Zip((error, chunk) => {
    if (error) failure = error;
    else parts.push(chunk);
  });
  for (const bitmap of bitmaps) {
    const member = new fflate.ZipDeflate(bitmap.name, {level: 6});
    zip.add(member);
    member.push(new Uint8Array(await bitmap.blob.arrayBuffer()), true);
    if (failure) throw failure;
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  zip.end();
  if (failure) throw failure;
  return new Blob(parts, {type: 'application/zip'});
}

async function downloadAll() {
  const current = run;
  const bitmaps = run.bitmaps;
  const state = document.body.dataset.state;
  const before = elements.status.textContent || elements.stopped.textContent;
  elements.downloadAll.disabled = true;
  elements.downloadAll.textContent = 'Making the zip…';
  elements.result.setAttribute('aria-busy', 'true');
  elements.status.textContent = celdumpStatusText.zipping(bitmaps.length);
  try {
    const zipped = await zipBitmaps(bitmaps);
    if (run === current) save(zipped, kZipName);
    if (run === current) elements.status.textContent = state === 'done' ? before : '';
  } catch (error) {
    if (run === current) elements.status.textContent = celdumpStatusText.zipFailed(error.message);
  } finally {
    if (run === current) {
      elements.downloadAll.disabled = false;
      elements.downloadAll.textContent = 'Download all as a zip';
      elements.result.setAttribute('aria-busy', 'false');
    }
  }
}

elements.input.addEventListener('change', () => {
  if (elements.input.files.length > 0) runOn(elements.input.files[0]);
});
elements.downloadAll.addEventListener('click', downloadAll);
elements.stop.addEventListener('click', stopRun);
elements.result.addEventListener('click', followLink);
for (const name of ['dragenter', 'dragover']) {
  document.addEventListener(name, (event) => {
    event.preventDefault();
    elements.drop.classList.add('over');
  });
}
document.addEventListener('dragleave', () => elements.drop.classList.remove('over'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  elements.drop.classList.remove('over');
  if (event.dataTransfer.files.length > 0) runOn(event.dataTransfer.files[0]);
});
setState('idle', '');
