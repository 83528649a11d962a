// The page's half: takes the volume the user chose or dropped, runs celdump on
// it in a worker and shows what it printed and every bitmap it wrote
// (page_state.js holds the run, page_view.js draws it, page_store.js keeps
// its bitmaps on disk where the browser lets it).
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

// How this page may keep bitmaps on disk (page_store.js diskAccess), asked
// once.
const disk = diskAccess();

// What the page keeps on disk, said under the volume's chooser: how much, of
// what the browser grants, and the way to clear it; or why it keeps the
// bitmaps in memory.
async function showStorage() {
  const access = await disk;
  const shown = current && current.keptOn === 'memory' && current.diskRefused ? {why: 'refused', fromDisk: access.fromDisk} :
                access.root ? {use: await diskUse()} : access;
  drawStorage(shown, budget.bytes, !current || isOver(current));
}

// A run on the page's timeline (performance marks, read by
// bench/page_bench.mjs): the file chosen, the worker's module ready, and main
// returned (with its time in the worker, runMs, as the mark's detail).
const kAskedMark = 'celdump run asked';
const kStartedMark = 'celdump run started';
const kReturnedMark = 'celdump run returned';

const kKeptAtOnce = 4096;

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
    if (message.store === 'memory' && run.disk) {
      dropDiskRun(run.disk);
      run.disk = null;
    }
    drawBudget(budget, run);
    showStorage();
  },
  // The files of the run's folder it names are taken before its bitmaps
  // join the run; many that may be read at once (a file of tens of
  // thousands sealed) join a few thousand a turn.
  async output(run, message) {
    const files = new Map();
    for (const segment of message.readable) files.set(segment, await segmentFile(run.disk, segment));
    if (isOver(run)) return;
    let more = addOutput(run, message, files, kKeptAtOnce);
    while (more) {
      drawSoon();
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (isOver(run)) return;
      more = keepReadable(run, kKeptAtOnce);
    }
  },
  overBudget(run, message) {
    endWorker(run);
    // On disk the limit is the grant, or the address's budget where that is
    // less.
    endRun(run, 'overBudget', {...message, asked: budget.given && message.store === 'disk' && message.budget === run.budget});
    showStorage();
  },
  done(run, message) {
    performance.mark(kReturnedMark, {detail: {runMs: message.runMs}});
    endWorker(run);
    runReturned(run, message);
    showStorage();
  },
  failed(run, message) {
    endWorker(run);
    notRun(run, message.message, message.name);
  },
};

// The page's budget, as its address sets it.
const budget = outputBudget(location.search);

// The folder on disk for a run, or null where the bitmaps are kept in
// memory (no disk, or none to be had now).
async function diskFor() {
  const access = await disk;
  if (!access.root) return null;
  try {
    return await newDiskRun(access.root);
  } catch {
    return null;
  }
}

// `sample`: the file is the sample volume that comes with the page.
async function runOn(file, {sample = false} = {}) {
  performance.mark(kAskedMark);
  const previous = current;
  if (previous) {
    endWorker(previous);
    dropDiskRun(previous.disk);
  }
  const run = newRun(file, budget.bytes, {sample});
  current = run;
  drawSoon();
  run.disk = await diskFor();
  if (current !== run || isOver(run)) {
    dropDiskRun(run.disk);
    return;
  }
  const worker = new Worker(workerUrl);
  run.worker = worker;
  // The messages are handled one after the other, each once the one before
  // has taken what it waits for (the Files of an output message).
  let handled = Promise.resolve();
  worker.onmessage = (event) => {
    const message = event.data;
    handled = handled.then(async () => {
      if (current !== run || run.worker !== worker || !Object.hasOwn(workerMessages, message.type)) return;
      await workerMessages[message.type](run, message);
      drawSoon();
    }).catch((error) => {
      if (current !== run || run.worker !== worker) return;
      endWorker(run);
      notRun(run, `its output could not be read: ${(error && error.message) || error}`);
      drawSoon();
    });
  };
  worker.onerror = (event) => {
    if (current !== run || run.worker !== worker) return;
    endWorker(run);
    notRun(run, event.message);
    drawSoon();
  };
  // On disk, the most the run keeps there is what the browser grants, less
  // a share it may need for itself as the files grow; the address's budget,
  // where it gives one, when that is less.
  const onDisk = run.disk ? {folder: run.disk.name,
                             budget: Math.min(diskBudget(run.disk.granted), budget.given ? run.budget : Infinity)} : null;
  worker.postMessage({type: 'run', volume: file, budget: run.budget, disk: onDisk});
}

// Of what the browser grants on disk, what a run may fill with bitmaps: it
// grants the room for a file's growth in steps, so a write may be refused
// before all of it is used.
function diskBudget(granted) {
  return Math.max(0, Math.floor(granted - Math.max(granted / 16, 4 << 20)));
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

const kZipSliceMs = 30;

// The zip (stored_zip.js) is made one member at a time, the page answering
// every few milliseconds: on disk into a file of the run's folder (which a
// new zip replaces), in memory as a Blob of the bitmaps' own and copies of
// the small ones.
async function zipBitmaps(run) {
  let sliceStart = performance.now();
  const pause = async () => {
    if (performance.now() - sliceStart < kZipSliceMs) return;
    await new Promise((resolve) => setTimeout(resolve, 0));
    sliceStart = performance.now();
  };
  if (!run.disk) return celdumpZip.zipOf(run.bitmaps, celdumpZip.memorySink(), {pause});
  const file = await run.disk.folder.getFileHandle(kZipFileName, {create: true});
  const writable = await file.createWritable();
  try {
    return await celdumpZip.zipOf(run.bitmaps, celdumpZip.fileSink(writable, () => file.getFile()), {pause});
  } catch (error) {
    // Nothing of a zip that failed is left.
    await writable.abort().catch(() => {});
    throw error;
  }
}

// The zip's file in the run's folder on disk (beside the worker's).
const kZipFileName = 'zip';

// Stop: the worker ends at once. What the page has is what was written so
// far, every bitmap of it closed (the one being written is not handed over).
function stop() {
  const run = current;
  if (!run || isOver(run)) return;
  endWorker(run);
  endRun(run, 'stopped');
  draw(run);
  showStorage();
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
    const zipped = await zipBitmaps(run);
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

// Every bitmap kept, written into a folder the person chooses, under the
// names the program gave them, one after the other: a file of that name
// there is replaced, as the program replaces it; nothing else is touched.
// The button says how far it has got; a bitmap that cannot be written ends
// it, and says so.
async function saveToFolder() {
  const run = current;
  let folder;
  try {
    folder = await window.showDirectoryPicker({mode: 'readwrite', id: 'celdump-bitmaps'});
  } catch {
    // No folder chosen.
    return;
  }
  drawn.savingToFolder = true;
  elements.saveToFolder.disabled = true;
  elements.folderSaved.textContent = '';
  let saved = 0;
  try {
    for (const bitmap of run.bitmaps) {
      if (current !== run) return;
      elements.saveToFolder.textContent = celdumpStatusText.savingToFolder(saved, run.bitmaps.length);
      try {
        const file = await folder.getFileHandle(bitmap.name, {create: true});
        const writable = await file.createWritable();
        await writable.write(bitmapBlob(bitmap));
        await writable.close();
      } catch (error) {
        elements.folderSaved.textContent = celdumpStatusText.folderFailed(
            {saved, name: bitmap.name, why: String((error && error.message) || error)});
        return;
      }
      ++saved;
    }
    elements.folderSaved.textContent = celdumpStatusText.savedToFolder({number: saved, folder: folder.name});
  } finally {
    drawn.savingToFolder = false;
    elements.saveToFolder.textContent = 'Save all into a folder…';
    if (current === run) elements.saveToFolder.disabled = false;
  }
}

// The sample volume that comes with the page (celdump-sample.js), as a file.
function sampleFile() {
  const bytes = new Uint8Array(celdumpSample.hex.length / 2);
  for (let at = 0; at < bytes.length; ++at) bytes[at] = parseInt(celdumpSample.hex.slice(at * 2, at * 2 + 2), 16);
  return new File([bytes], celdumpSample.name, {type: 'application/octet-stream'});
}

// Clear: the files of this page's runs on disk go, the run shown with them
// (its bitmaps are those files); nothing of another tab's run that is still
// shown there.
async function clearStorage() {
  const access = await disk;
  if (!access.root || (current && !isOver(current))) return;
  const run = current;
  current = null;
  if (run) dropDiskRun(run.disk);
  drawNoRun();
  elements.clearStorage.disabled = true;
  await clearUnheldSoon(access.root);
  elements.clearStorage.disabled = false;
  showStorage();
}

elements.input.addEventListener('change', () => {
  if (elements.input.files.length > 0) runOn(elements.input.files[0]);
  // The same file chosen again is a change again.
  elements.input.value = '';
});
elements.sample.addEventListener('click', () => runOn(sampleFile(), {sample: true}));
elements.downloadAll.addEventListener('click', downloadAll);
elements.saveToFolder.addEventListener('click', saveToFolder);
elements.stop.addEventListener('click', stop);
elements.clearStorage.addEventListener('click', clearStorage);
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
drawBudget(budget, null);
setPhase(null);
// What runs of tabs closed or reloaded left on disk goes; then the line
// says what is kept there.
showStorage();
disk.then((access) => access.root && clearUnheldSoon(access.root)).then(showStorage, () => {});
