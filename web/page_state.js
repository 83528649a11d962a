// The page's state: what it holds of the last run, and how each message of
// the worker changes it. Nothing here touches the document; page_view.js draws
// what this holds.
//
// Memory stays bounded whatever the volume asks for: the bitmaps are kept as
// Files on disk (page_store.js) or, where there is no disk, as the worker's
// batches (one Blob each), with a small record per bitmap; the listing as
// Blobs with only its first lines as text; and no run keeps more than
// kOutputBudget bytes in memory, nor more on disk than the browser grants;
// past either the run is stopped.
'use strict';

// The most a run may leave in the tab's memory (the listing, the bitmaps'
// records, and their bytes when there is no disk), unless the page's
// address asks for less (index.html?budget=MIB, a whole number of MiB). It
// is also the most the page accepts: every bitmap it keeps must be readable
// again (shown, saved, zipped) in every engine, and one engine loses Blobs
// past some hundreds of MiB. On disk the address's budget is the most the
// run keeps there too.
const kOutputBudget = 256 * 1024 * 1024;
const kMaxBudgetMiB = 256;

// The budget the address asks for: {bytes, asked, given}, where asked is
// the MiB asked for when it is not what the page keeps ('' when the address
// asks nothing), and given whether the address's number is taken (then it
// is the most kept on disk too): more than the most is the most, and what
// is no whole number of MiB from 1 is the default.
function outputBudget(search) {
  const text = new URLSearchParams(search).get('budget');
  if (text === null) return {bytes: kOutputBudget, asked: '', given: false};
  const asked = /^[0-9]+$/.test(text.trim()) ? Number(text.trim()) : NaN;
  if (!(asked >= 1)) return {bytes: kOutputBudget, asked: text, given: false};
  return {bytes: Math.min(asked, kMaxBudgetMiB) * 1024 * 1024, asked: asked > kMaxBudgetMiB ? text : '', given: true};
}
// The listing's lines shown on the page; the whole listing is a download.
const kListingWindowLines = 1000;
// The report's lines are at the end of the output, within this many bytes.
const kTailBytes = 4096;

// The names the page saves the run's files under, made from the chosen
// file's (savedName).
const kZipSuffix = '-bitmaps.zip';
const kListingSuffix = '-listing.txt';
const kSavedBaseDefault = 'celdump';
const kSavedBaseMost = 64;

// The first part of a saved file's name, from the chosen file's: its name
// without its last extension, each run of characters other than letters,
// digits, '.', '_' and '-' made one '-', at most kSavedBaseMost characters,
// and neither '.', '_' nor '-' at either end, which makes a file name on
// every system; kSavedBaseDefault when nothing is left.
function savedBase(fileName) {
  const dot = fileName.lastIndexOf('.');
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
  const safe = Array.from(stem.replace(/[^\p{L}\p{N}._-]+/gu, '-')).slice(0, kSavedBaseMost).join('');
  return safe.replace(/^[._-]+|[._-]+$/g, '') || kSavedBaseDefault;
}

function zipName(run) {
  return savedBase(run.file.name) + kZipSuffix;
}

function listingName(run) {
  return savedBase(run.file.name) + kListingSuffix;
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

// A fresh run on `file` (`sample`: the sample volume that comes with the
// page): nothing printed, nothing written yet.
function newRun(file, budget, {sample = false} = {}) {
  return {
    file,
    sample,
    // What stops it in memory: the most bytes it keeps there.
    budget,
    // Where the page kept the output when it stopped at its limit, 'memory'
    // or 'disk', and the limit there (the worker's overBudget message).
    store: 'memory',
    limit: budget,
    limitAsked: false,
    worker: null,
    // Where its bitmaps are kept: 'memory', or 'disk' (its folder: `disk`,
    // from page_store.js); the worker says which once it has started.
    keptOn: 'memory',
    disk: null,
    // Why the folder on disk the page offered could not be used ('' when
    // none was refused).
    diskRefused: '',
    // Where the run is, in the words of the status line
    // (celdumpStatusText, whose keys these are): 'reading', 'running', and
    // at its end (kEndPhases) 'done' (status 0), 'failed' (the report),
    // 'overBudget' (the page's budget), 'stopped' (by the user), 'notRun'
    // (the program could not be run).
    phase: 'reading',
    source: null,
    volumeSize: file.size,
    // Why the program could not be run: the browser's words, and whether
    // the file could no longer be read (changed on disk since it was chosen).
    failure: '',
    fileChanged: false,
    // Why the last zip was not made ('' when it was).
    zipFailure: '',
    status: null,
    runMs: 0,
    // Whether the report's location is the place of the check: false where
    // the engine's stack traces name no place in the module (the report
    // then says 00000000).
    locationKnown: true,
    // The listing's Blobs: merged by 32 as they come (one Blob made of
    // thousands at once would hold the page up), and the latest.
    listing: {merged: [], parts: [], bytes: 0, lines: 0, head: '', headLines: 0, tail: new Uint8Array(0)},
    // {name, blob, offset, length, complete, width, height, picture (the
    // payload offset's text)}: the bitmap's bytes are `length` bytes of
    // `blob` from `offset`.
    bitmaps: [],
    byName: new Map(),
    // Each picture (its payload offset's text) and the index of its first cel.
    pictureFirst: new Map(),
    // Bitmaps handed over on disk whose file the page may not read yet, in
    // the order they came: each joins `bitmaps` once it may (the files
    // after it wait for it).
    unread: [],
  };
}

function appendText(listing, text) {
  if (text.length === 0) return;
  listing.parts.push(new Blob([text]));
  if (listing.parts.length === 32) {
    listing.merged.push(new Blob(listing.parts));
    listing.parts = [];
  }
  listing.bytes += text.length;
  if (listing.headLines < kListingWindowLines) {
    let end = 0;
    let lines = listing.headLines;
    while (end < text.length && lines < kListingWindowLines) {
      const at = text.indexOf(0x0a, end);
      if (at < 0) {
        end = text.length;
        break;
      }
      end = at + 1;
      ++lines;
    }
    listing.head += bytesToText(text.subarray(0, end));
    listing.headLines = lines;
  }
  const tail = new Uint8Array(Math.min(kTailBytes, listing.tail.length + text.length));
  const fromText = Math.min(text.length, tail.length);
  tail.set(listing.tail.subarray(listing.tail.length - (tail.length - fromText)), 0);
  tail.set(text.subarray(text.length - fromText), tail.length - fromText);
  listing.tail = tail;
}

// The cel files' names as the program makes them: the picture's payload
// offset, then the cel's number.
function pictureOf(name) {
  const match = /^([0-9A-F]{8})_[0-9A-F]+\.bmp$/.exec(name);
  return match ? match[1] : name;
}

function keepBitmap(run, item, blob) {
  const bitmap = {
    name: item.name,
    blob,
    offset: item.offset,
    length: item.length,
    complete: item.complete,
    width: item.width,
    height: item.height,
    picture: pictureOf(item.name),
  };
  // A name written again holds what was written last, as in a folder.
  if (!run.pictureFirst.has(bitmap.picture)) run.pictureFirst.set(bitmap.picture, run.bitmaps.length);
  const at = run.byName.get(item.name);
  if (at === undefined) {
    run.byName.set(item.name, run.bitmaps.length);
    run.bitmaps.push(bitmap);
  } else {
    run.bitmaps[at] = bitmap;
  }
}

// The items of one output message: those in memory are in `bitmapBytes`, a
// view (of the start of the worker's batch buffer) whose first byte their
// offsets count from (the Blob holds the view's bytes only); those on disk
// in the files of the run's folder, which may be read once `files` (file
// name -> File) has one of them. They wait in `unread`, each with the Blob
// it is read from once it may be.
function addBitmaps(run, bitmapBytes, items, files) {
  const blob = new Blob(bitmapBytes ? [bitmapBytes] : [], {type: 'image/bmp'});
  // The Blob holds a copy of the bytes: the buffer they came in is given
  // back at once (detached, its bytes are nobody's), not left, 2 MiB for a
  // batch of small bitmaps, to a collector that may come late (WebKit's).
  if (bitmapBytes && typeof bitmapBytes.buffer.transfer === 'function') bitmapBytes.buffer.transfer(0);
  for (const item of items) run.unread.push({item, blob: item.segment === null ? blob : null});
  for (const entry of run.unread) {
    if (!entry.blob) entry.blob = files.get(entry.item.segment) || null;
    if (!entry.blob) break;
  }
}

// Keeps, of the bitmaps waiting, at most `atMost` of those that may be read
// (from the first: one that may not holds the ones after it); gives whether
// more that may be read are left.
function keepReadable(run, atMost = Infinity) {
  let kept = 0;
  for (; kept < run.unread.length && kept < atMost && run.unread[kept].blob; ++kept) {
    keepBitmap(run, run.unread[kept].item, run.unread[kept].blob);
  }
  run.unread.splice(0, kept);
  return run.unread.length > 0 && run.unread[0].blob !== null;
}

// The bytes of one bitmap, as a Blob of its own.
function bitmapBlob(bitmap) {
  return bitmap.blob.slice(bitmap.offset, bitmap.offset + bitmap.length, 'image/bmp');
}

// A bitmap's colour table (where the bitmap holds all of it): its bytes,
// read from the bitmap's own (blue, green, red, 0 for each of 256 colours).
const kColourTableAt = 54;
const kPixelRowsAt = 1078;

function hasColourTable(bitmap) {
  return bitmap.length >= kPixelRowsAt;
}

async function colourTable(bitmap) {
  const table = bitmap.blob.slice(bitmap.offset + kColourTableAt, bitmap.offset + kPixelRowsAt);
  return new Uint8Array(await table.arrayBuffer());
}

// The report is what follows the listing: it begins a line with "Exception".
// It is at the very end, so it is within the tail.
function report(run) {
  if (run.status === null || run.status === 0) return '';
  const tail = bytesToText(run.listing.tail);
  const whole = run.listing.tail.length === run.listing.bytes;
  const at = ((whole ? '\n' : '') + tail).lastIndexOf('\nException ');
  if (at < 0) return '';
  return whole ? tail.slice(at) : tail.slice(at + 1);
}

// The listing's lines shown: the first of them, without the report.
function shownListing(run) {
  const head = run.listing.head;
  const reportAt = run.listing.bytes - report(run).length;
  return reportAt < head.length ? head.slice(0, reportAt) : head;
}

function listingLines(run) {
  return run.listing.lines - (report(run).match(/\n/g) || []).length;
}

function listingBlob(run) {
  return new Blob([...run.listing.merged, ...run.listing.parts], {type: 'text/plain'});
}

// A listing line: the entry's offset, its packed and its unpacked size; the
// payload begins behind the entry's 13-byte header.
const kListingLine = /^([0-9A-F]+) : ([0-9A-F]+) -> ([0-9A-F]+)\r$/;
const kEntryHeaderSize = 13;

// The last whole listing line in the output's tail, as its numbers: the
// entry's offset, the packed size; null when the tail holds none.
function lastEntry(run) {
  const lines = bytesToText(run.listing.tail).split('\n');
  const whole = run.listing.tail.length === run.listing.bytes;
  for (let at = lines.length - 2; at >= (whole ? 0 : 1); --at) {
    const match = kListingLine.exec(lines[at]);
    if (match) return {offset: parseInt(match[1], 16), packed: parseInt(match[2], 16)};
  }
  return null;
}

// How far the program has read the volume: to the end of the last entry
// listed (its offset, the header and its packed size).
function readUpTo(run) {
  const entry = lastEntry(run);
  return entry ? entry.offset + kEntryHeaderSize + entry.packed : 0;
}

// The last line of the output when the run ended in the middle of it (the
// page stopped the program as it printed it); otherwise ''.
function cutLine(run) {
  const tail = run.listing.tail;
  if (tail.length === 0 || tail[tail.length - 1] === 0x0a) return '';
  const text = bytesToText(tail);
  const start = text.lastIndexOf('\n') + 1;
  return start === 0 && tail.length < run.listing.bytes ? '' : text.slice(start);
}

// The pictures with bitmaps whose listing line is not in the output: the
// program prints through a buffer of its own, and a run the page ended
// leaves its last lines there.
function unlistedPictures(run) {
  const entry = lastEntry(run);
  let count = 0;
  for (const picture of run.pictureFirst.keys()) {
    if (!entry || parseInt(picture, 16) - kEntryHeaderSize > entry.offset) ++count;
  }
  return count;
}

// How the entries listed fit the file, as far as the page can tell: the
// last one's end (its offset, the header and its packed size) against the
// file's size. {kind, end, size}, where kind is 'whole' (they make the
// file, or no entry was listed), 'strayBytes' (the file goes on after the
// last entry: the program reads no entry in its last 16 bytes), 'cutShort'
// (the last entry goes past the file's end) or 'tooSmall' (by more than the
// file's whole size: what the file holds is less than half of what its
// entries describe).
function volumeFit(run) {
  const size = run.volumeSize;
  const end = lastEntry(run) ? readUpTo(run) : size;
  let kind = 'whole';
  if (end < size) kind = 'strayBytes';
  else if (end - size > size) kind = 'tooSmall';
  else if (end > size) kind = 'cutShort';
  return {kind, end, size};
}

// The file a run is on, as the page names it.
function runFile(run) {
  return {name: run.file.name, size: run.volumeSize, sample: run.sample};
}

// The counts the status line tells, and the file they are of.
function runCounts(run) {
  return {
    file: runFile(run),
    read: readUpTo(run),
    size: run.volumeSize,
    entries: listingLines(run),
    bitmaps: run.bitmaps.length,
    incomplete: incompleteCount(run),
    unlisted: isOver(run) && run.phase !== 'done' && run.phase !== 'failed' ? unlistedPictures(run) : 0,
    runMs: run.runMs,
    store: run.store,
    limitAsked: run.limitAsked,
  };
}

function incompleteCount(run) {
  return run.bitmaps.filter((bitmap) => !bitmap.complete).length;
}

// What the messages of the worker do to the run (page.js calls these from
// its one handler per message).
function runStarted(run, {volumeSize, source, store, diskRefused}) {
  run.phase = 'running';
  run.volumeSize = volumeSize;
  run.source = source;
  run.keptOn = store;
  run.diskRefused = diskRefused;
}

// `files`: the File, as the page took it after the message came, of each
// file of the run's folder that the message says may be read. Of the
// bitmaps that may be read then, at most `atMost` join the run
// (keepReadable keeps the rest); gives whether any are left.
function addOutput(run, {text, lines, bitmapBytes, bitmaps}, files = new Map(), atMost = Infinity) {
  appendText(run.listing, text);
  run.listing.lines = lines;
  addBitmaps(run, bitmapBytes, bitmaps, files);
  return keepReadable(run, atMost);
}

// main returned with its exit status.
function runReturned(run, {status, runMs, locationKnown}) {
  run.status = status;
  run.runMs = runMs;
  run.locationKnown = locationKnown !== false;
  run.phase = status === 0 ? 'done' : 'failed';
}

// The run ends where it is, for the page's limit ('overBudget', with the
// worker's `store`, where the output was kept, 'memory' when it says none,
// `budget`, the limit there, and `asked`, whether that is the budget the
// page's address asks for) or the user ('stopped'): what it has is what was
// handed over so far, and may be read.
function endRun(run, phase, {store, budget, asked = false} = {}) {
  run.phase = phase;
  keepReadable(run);
  run.unread = [];
  if (phase !== 'overBudget') return;
  run.store = store === 'disk' ? 'disk' : 'memory';
  run.limitAsked = asked;
  if (budget > 0) run.limit = budget;
}

// The names of the errors a browser gives for a File it may no longer read:
// one changed, moved or removed on disk since it was chosen (Chromium's
// NotReadableError, WebKit's NotFoundError, Firefox's AbortError for a file
// removed).
const kFileChangedErrors = ['NotReadableError', 'NotFoundError', 'AbortError'];

// The program could not be run: `why` in the browser's words, and the
// error's name (`errorName`) where there is one.
function notRun(run, why, errorName = '') {
  run.phase = 'notRun';
  run.failure = why;
  run.fileChanged = kFileChangedErrors.includes(errorName);
}

// The program could not be run: the chosen file changed on disk since it
// was chosen (`why`, as the page found it).
function fileChanged(run, why) {
  notRun(run, why);
  run.fileChanged = true;
}

const kEndPhases = ['done', 'failed', 'overBudget', 'stopped', 'notRun'];

function isOver(run) {
  return kEndPhases.includes(run.phase);
}
