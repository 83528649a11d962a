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
  status: document.getElementById('status'),
  result: document.getElementById('result'),
  listing: document.getElementById('listing'),
  report: document.getElementById('report'),
  celCount: document.getElementById('cel-count'),
  downloadAll: document.getElementById('download-all'),
  cels: document.getElementById('cels'),
};

// What the page holds of the last run: its worker while it runs, and the
// bitmaps with the Blob URLs that show them.
const run = {worker: null, bitmaps: [], urls: []};

const kZipName = 'celdump-bitmaps.zip';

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

function entriesText(count) {
  return `${count} ${count === 1 ? 'entry' : 'entries'}`;
}

function setState(state, text) {
  document.body.dataset.state = state;
  elements.status.textContent = text;
  elements.status.classList.toggle('stopped', state === 'stopped' || state === 'failed');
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

function showBitmap(name, bytes) {
  const blob = new Blob([bytes], {type: 'image/bmp'});
  const url = URL.createObjectURL(blob);
  run.urls.push(url);
  const bitmap = readBitmap(bytes);
  run.bitmaps.push({name, blob, complete: bitmap.complete});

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
  download.textContent = 'download';
  caption.append(label, size);
  if (bitmap.palette) caption.append(paletteCanvas(bitmap.palette));
  caption.append(download);
  figure.append(caption);
  elements.cels.append(figure);
}

function clearRun() {
  if (run.worker) run.worker.terminate();
  run.worker = null;
  for (const url of run.urls) URL.revokeObjectURL(url);
  run.urls = [];
  run.bitmaps = [];
  elements.listing.textContent = '';
  elements.report.textContent = '';
  elements.report.hidden = true;
  elements.cels.textContent = '';
  elements.celCount.textContent = '';
  elements.downloadAll.disabled = true;
}

// The report is what follows the listing: it begins a line with "Exception".
function splitReport(text) {
  const at = ('\n' + text).indexOf('\nException ');
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at)];
}

function finish(message) {
  run.worker.terminate();
  run.worker = null;
  for (const written of message.files) showBitmap(written.name, written.bytes);
  // The whole output once more, exactly as the program wrote it.
  const [listing, report] = splitReport(bytesToText(message.stdout));
  elements.listing.textContent = listing;
  elements.report.textContent = report;
  elements.report.hidden = report === '';
  const entries = entriesText(listing.split('\n').length - 1);
  const count = run.bitmaps.length;
  elements.celCount.textContent = `(${count})`;
  elements.downloadAll.disabled = count === 0;
  const wrote = `${count} bitmap${count === 1 ? '' : 's'}`;
  const took = `${(message.runMs / 1000).toFixed(1)} s`;
  if (message.status === 0) {
    setState('done', `Done: ${entries} listed, ${wrote} written (exit status 0, ${took}).`);
  } else {
    const incomplete = run.bitmaps.filter((bitmap) => !bitmap.complete).length;
    setState('stopped', `Stopped with the report below (exit status ${message.status}) after ` +
                            `${entries}; ${wrote} written before it` +
                            (incomplete > 0 ? `, ${incomplete} of them incomplete.` : '.'));
  }
}

function runOn(file) {
  clearRun();
  elements.result.hidden = false;
  setState('running', `Reading ${file.name} (${sizeText(file.size)})…`);
  const worker = new Worker(workerUrl);
  run.worker = worker;
  worker.onmessage = (event) => {
    if (run.worker !== worker) return;
    const message = event.data;
    if (message.type === 'started') {
      setState('running', `Running on ${file.name} (${sizeText(message.volumeSize)})…`);
    } else if (message.type === 'progress') {
      elements.listing.append(bytesToText(message.text));
      for (const written of message.files) showBitmap(written.name, written.bytes);
      elements.celCount.textContent = `(${run.bitmaps.length} so far)`;
      setState('running', `Running on ${file.name}: ${entriesText(message.lines)} listed so far…`);
    } else if (message.type === 'done') {
      finish(message);
    } else if (message.type === 'failed') {
      worker.terminate();
      run.worker = null;
      setState('failed', `The program could not be run: ${message.message}`);
    }
  };
  worker.onerror = (event) => {
    if (run.worker !== worker) return;
    worker.terminate();
    run.worker = null;
    setState('failed', `The program could not be run: ${event.message}`);
  };
  worker.postMessage({volume: file});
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
  const bitmaps = run.bitmaps;
  elements.downloadAll.disabled = true;
  try {
    const zipped = await zipBitmaps(bitmaps);
    if (run.bitmaps === bitmaps) save(zipped, kZipName);
  } catch (error) {
    if (run.bitmaps === bitmaps) setState('failed', `The zip could not be made: ${error.message}`);
  } finally {
    if (run.bitmaps === bitmaps) elements.downloadAll.disabled = false;
  }
}

elements.input.addEventListener('change', () => {
  if (elements.input.files.length > 0) runOn(elements.input.files[0]);
});
elements.downloadAll.addEventListener('click', downloadAll);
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
