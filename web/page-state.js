// The page's state: what it holds of the last run, and how each message of
// the worker changes it. Nothing here touches the document; page-view.js draws
// what this holds.
//
// Memory stays bounded whatever the volume asks for: the bitmaps are kept as
// the worker's batches (one Blob each) with a small record per bitmap, the
// listing as Blobs with only its first lines as text, and no run keeps more
// than kOutputBudget bytes of output; past that the run is stopped.
'use strict';

// The most output (listing and bitmaps) a run may leave in the tab, unless
// the page's address says otherwise (index.html?budget=MIB).
const kOutputBudget = 256 * 1024 * 1024;

function outputBudget(search) {
  const asked = Number(new URLSearchParams(search).get('budget'));
  return Number.isInteger(asked) && asked >= 1 ? asked * 1024 * 1024 : kOutputBudget;
}
// The listing's lines shown on the page; the whole listing is a download.
const kListingWindowLines = 1000;
// The report's lines are at the end of the output, within this many bytes.
const kTailBytes = 4096;

const kZipName = 'celdump-bitmaps.zip';
const kListingName = 'celdump-listing.txt';

// Bytes as text, one character per byte, as a console shows the ASCII the
// program prints.
function bytesToText(bytes) {
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  }
  return text;
}

// A fresh run on `file`: nothing printed, nothing written yet.
function newRun(file, budget) {
  return {
    file,
    budget,
    worker: null,
    // 'reading', 'running', 'done', 'stopped' (the report, or the budget),
    // 'cancelled' (Stop), 'failed'
    phase: 'reading',
    source: null,
    volumeSize: file.size,
    failure: '',
    status: null,
    runMs: 0,
    overBudget: false,
    // The listing's Blobs: merged by 32 as they come (one Blob made of
    // thousands at once would hold the page up), and the latest.
    listing: {merged: [], parts: [], bytes: 0, lines: 0, head: '', headLines: 0, tail: new Uint8Array(0)},
    // {name, blob, offset, length, complete, width, height, palette (an
    // index into palettes), picture (the payload offset's text)}
    bitmaps: [],
    byName: new Map(),
    palettes: [],
    // Each picture (its payload offset's text) and the index of its first cel.
    pictureFirst: new Map(),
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

function addBitmaps(run, bitmapBytes, items) {
  if (items.length === 0) return;
  const blob = new Blob(bitmapBytes ? [bitmapBytes] : [], {type: 'image/bmp'});
  for (const item of items) {
    if (item.palette) run.palettes.push(item.palette);
    const bitmap = {
      name: item.name,
      blob,
      offset: item.offset,
      length: item.length,
      complete: item.complete,
      width: item.width,
      height: item.height,
      palette: run.palettes.length - 1,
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
}

// The bytes of one bitmap, as a Blob of its own.
function bitmapBlob(bitmap) {
  return bitmap.blob.slice(bitmap.offset, bitmap.offset + bitmap.length, 'image/bmp');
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

// How far the program has read the volume: to the end of the last entry
// listed (its offset, the header and its packed size).
function readUpTo(run) {
  const lines = bytesToText(run.listing.tail).split('\n');
  const whole = run.listing.tail.length === run.listing.bytes;
  for (let at = lines.length - 2; at >= (whole ? 0 : 1); --at) {
    const match = kListingLine.exec(lines[at]);
    if (match) return parseInt(match[1], 16) + kEntryHeaderSize + parseInt(match[2], 16);
  }
  return 0;
}

// The counts the status line tells.
function runCounts(run) {
  return {
    read: readUpTo(run),
    size: run.volumeSize,
    entries: listingLines(run),
    bitmaps: run.bitmaps.length,
    cels: run.bitmaps.length,
    incomplete: incompleteCount(run),
    runMs: run.runMs,
  };
}

// Stop: the run ends where it is; what it has is what was written so far.
function stopRun(run) {
  run.phase = 'cancelled';
}

function incompleteCount(run) {
  return run.bitmaps.filter((bitmap) => !bitmap.complete).length;
}

// What each message of the worker does to the run (the messages are
// declared in worker.js). Each returns nothing; the page redraws after it.
const runUpdates = {
  needBytes(run) {
    run.phase = 'reading';
  },
  started(run, message) {
    run.phase = 'running';
    run.volumeSize = message.volumeSize;
    run.source = message.source;
  },
  output(run, message) {
    appendText(run.listing, message.text);
    run.listing.lines = message.lines;
    addBitmaps(run, message.bitmapBytes, message.bitmaps);
  },
  overBudget(run) {
    run.phase = 'stopped';
    run.overBudget = true;
  },
  done(run, message) {
    run.status = message.status;
    run.runMs = message.runMs;
    run.phase = message.status === 0 ? 'done' : 'stopped';
  },
  failed(run, message) {
    run.phase = 'failed';
    run.failure = message.message;
  },
};

function isOver(run) {
  return run.phase === 'done' || run.phase === 'stopped' || run.phase === 'cancelled' || run.phase === 'failed';
}
