// The page's half: takes the volume the user chose or dropped, runs celdump on
// it in a worker and shows what it printed and every bitmap it wrote
// (page_state.js holds the run, page_view.js draws it).
//
// The worker's script is the function celdumpWorkerCode (celdump-worker.js,
// loaded by the page like any script), turned into a Blob: that works where a
// worker may not be loaded from a file, as on a page opened from disk. The
// bitmaps are the program's own bytes, shown through Blob URLs; nothing is
// sent anywhere.
'use strict';

const workerUrl = URL.createObjectURL(
    new Blob(['(' + celdumpWorkerCode.toString() + ')();\n'], {type: 'text/javascript'}));

// The run shown: the last one started.
let current = null;

// Draws at most once per turn of the event loop, however many messages came,
// and again while a draw leaves figures to draw.
let drawPending = false;
function drawSoon() {
  if (drawPending) return;
  drawPending = true;
  setTimeout(() => {
    drawPending = false;
    if (current && draw(current)) drawSoon();
  }, 0);
}

function endWorker(run) {
  if (run.worker) run.worker.terminate();
  run.worker = null;
}

// A run on the page's timeline (performance marks, read by
// bench/page_bench.mjs): the file chosen, the worker's module ready, and main
// returned (with its time in the worker, runMs, as the mark's detail).
const kAskedMark = 'celdump run asked';
const kStartedMark = 'celdump run started';
const kReturnedMark = 'celdump run returned';

// What the page does with each message of the worker: one handler for each
// message worker.js declares, and none else (the build checks the two
// agree: web/check_messages.mjs). The page redraws after each.
const workerMessages = {
  needBytes(run) {
    run.phase = 'reading';
    run.file.arrayBuffer().then((bytes) => {
      if (run.worker) run.worker.postMessage({type: 'volumeBytes', bytes}, [bytes]);
    }, (error) => {
      if (current !== run) return;
      endWorker(run);
      notRun(run, `the volume could not be read: ${error.message}`, error.name);
      drawSoon();
    });
  },
  started(run, message) {
    performance.mark(kStartedMark);
    // The worker finds the file of another size than it had when it was
    // chosen: it changed on disk since.
    if (message.volumeSize !== run.file.size) {
      endWorker(run);
      fileChanged(run, `its size is now ${message.volumeSize} bytes, not ${run.file.size}`);
      return;
    }
    runStarted(run, message);
  },
  output: addOutput,
  overBudget(run, message) {
    endWorker(run);
    endRun(run, 'overBudget', message);
  },
  done(run, message) {
    performance.mark(kReturnedMark, {detail: {runMs: message.runMs}});
    endWorker(run);
    runReturned(run, message);
  },
  failed(run, message) {
    endWorker(run);
    notRun(run, message.message, message.name);
  },
};

// The page's budget, as its address sets it.
const budget = outputBudget(location.search);

// `sample`: the file is the sample volume that comes with the page.
function runOn(file, {sample = false} = {}) {
  performance.mark(kAskedMark);
  if (current) endWorker(current);
  const run = newRun(file, budget.bytes, {sample});
  current = run;
  const worker = new Worker(workerUrl);
  run.worker = worker;
  worker.onmessage = (event) => {
    const message = event.data;
    if (current !== run || run.worker !== worker || !Object.hasOwn(workerMessages, message.type)) return;
    workerMessages[message.type](run, message);
    drawSoon();
  };
  worker.onerror = (event) => {
    if (current !== run || run.worker !== worker) return;
    endWorker(run);
    notRun(run, event.message);
    drawSoon();
  };
  worker.postMessage({type: 'run', volume: file, budget: run.budget});
  drawSoon();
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

const kZipChunk = 1 << 20;
const kZipSliceMs = 30;

// The zip is made one member at a time, in slices of at most 1 MiB, the page
// answering every few milliseconds; each of the worker's batches is read
// once, and only one at a time is in memory.
async function zipBitmaps(bitmaps) {
  const parts = [];
  let failure = null;
  const zip = new fflate.Zip((error, chunk) => {
    if (error) failure = error;
    else parts.push(chunk);
  });
  let batch = {blob: null, bytes: null};
  let sliceStart = performance.now();
  const pause = async () => {
    if (performance.now() - sliceStart < kZipSliceMs) return;
    await new Promise((resolve) => setTimeout(resolve, 0));
    sliceStart = performance.now();
  };
  for (const bitmap of bitmaps) {
    if (batch.blob !== bitmap.blob) batch = {blob: bitmap.blob, bytes: new Uint8Array(await bitmap.blob.arrayBuffer())};
    const bytes = batch.bytes.subarray(bitmap.offset, bitmap.offset + bitmap.length);
    const member = new fflate.ZipDeflate(bitmap.name, {level: 6});
    zip.add(member);
    for (let at = 0; ; at += kZipChunk) {
      const last = at + kZipChunk >= bytes.length;
      member.push(bytes.subarray(at, at + kZipChunk), last);
      if (failure) throw failure;
      await pause();
      if (last) break;
    }
  }
  zip.end();
  if (failure) throw failure;
  return new Blob(parts, {type: 'application/zip'});
}

// Stop: the worker ends at once. What the page has is what was written so
// far, every bitmap of it closed (the one being written is not handed over).
function stop() {
  const run = current;
  if (!run || isOver(run)) return;
  endWorker(run);
  endRun(run, 'stopped');
  draw(run);
  elements.input.focus();
}

// The zip of every bitmap kept. While it is made the button says so; a zip
// that fails says why beside the button, and the run's end stays as it was.
async function downloadAll() {
  const run = current;
  elements.downloadAll.disabled = true;
  elements.downloadAll.textContent = celdumpStatusText.zipping(run.bitmaps.length);
  elements.zipFailed.textContent = '';
  elements.result.setAttribute('aria-busy', 'true');
  try {
    const zipped = await zipBitmaps(run.bitmaps);
    if (current === run) save(zipped, zipName(run));
  } catch (error) {
    if (current === run) elements.zipFailed.textContent = celdumpStatusText.zipFailed(String((error && error.message) || error));
  } finally {
    if (current === run) {
      elements.downloadAll.disabled = false;
      elements.downloadAll.textContent = 'Download all as a zip';
      elements.result.setAttribute('aria-busy', 'false');
    }
  }
}

// The sample volume that comes with the page (celdump-sample.js), as a file.
function sampleFile() {
  const bytes = new Uint8Array(celdumpSample.hex.length / 2);
  for (let at = 0; at < bytes.length; ++at) bytes[at] = parseInt(celdumpSample.hex.slice(at * 2, at * 2 + 2), 16);
  return new File([bytes], celdumpSample.name, {type: 'application/octet-stream'});
}

elements.input.addEventListener('change', () => {
  if (elements.input.files.length > 0) runOn(elements.input.files[0]);
  // The same file chosen again is a change again.
  elements.input.value = '';
});
elements.sample.addEventListener('click', () => runOn(sampleFile(), {sample: true}));
elements.downloadAll.addEventListener('click', downloadAll);
elements.stop.addEventListener('click', stop);
elements.listing.addEventListener('keydown', moveInListing);
elements.result.addEventListener('click', (event) => {
  const link = event.target.closest('a.picture-line, a.back');
  if (!link || !current) return;
  event.preventDefault();
  followLink(current, link);
});
for (const pager of elements.pagers) {
  for (const [button, step] of [[pager.previous, -1], [pager.next, 1]]) {
    button.addEventListener('click', () => {
      if (showPage(current, drawn.page + step)) drawSoon();
      // From the pager below, the new page is read from its top.
      if (pager !== elements.pagers[0]) elements.pagers[0].pager.scrollIntoView({block: 'nearest'});
    });
  }
}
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
drawBudget(budget);
setPhase(null);
