// The worker's half of the page: runs celdump once, on one volume, in the
// folder of the OS layer (fileio/os_wasm_page.js), and hands the page what
// the program prints and each bitmap it writes as soon as the program has
// closed it. Each bitmap is written straight into the buffer that is handed
// (transferred) to the page; the page's budget is counted at every write.
//
// The build puts this file after the module's code (CeldumpModule, the
// factory that instantiates the program) inside one function, which the page
// turns into the worker's script; so the page needs no second file, no fetch
// and no script URL of its own, and works opened from disk too. Each worker
// runs the program once: the program keeps its state in static storage, so a
// new volume gets a new worker, a new module and a fresh folder.
//
// The messages between the page and the worker, declared once:
//
// From the page:
/**
 * @typedef {Object} RunMessage  Run the program on this volume.
 * @property {'run'} type
 * @property {Blob} volume  the chosen file; read on demand, never copied whole
 * @property {number} budget  the most bytes of output (listing, bitmaps and
 *     their colour tables) the page keeps: the program is stopped at the
 *     write that would pass it (the listing printed so far is handed over
 *     all the same)
 *
 * @typedef {Object} VolumeBytesMessage  The volume's bytes, read by the page
 *     (the answer to a NeedBytesMessage).
 * @property {'volumeBytes'} type
 * @property {ArrayBuffer} bytes  transferred
 */
// From the worker:
/**
 * @typedef {Object} NeedBytesMessage  This worker cannot read the File (a
 *     page opened from disk in some engines): the page is to read it and send
 *     a VolumeBytesMessage.
 * @property {'needBytes'} type
 *
 * @typedef {Object} StartedMessage  The volume is in place and the module
 *     instantiated; main runs.
 * @property {'started'} type
 * @property {number} volumeSize
 * @property {'file'|'bytes'} source  read from the File on demand, or from
 *     the page's copy of its bytes
 *
 * @typedef {Object} BitmapItem  One closed bitmap in a batch.
 * @property {string} name
 * @property {number} offset  where its bytes begin in the batch
 * @property {number} length
 * @property {boolean} complete  its file-size field equals its length
 * @property {number} width
 * @property {number} height  as a count of rows (the field may be negative)
 * @property {Uint8Array|null} palette  its 1024-byte colour table, when it
 *     differs from the bitmap before it in this run; otherwise null
 *
 * @typedef {Object} OutputMessage  What the program printed and wrote since
 *     the message before.
 * @property {'output'} type
 * @property {Uint8Array} text  standard output, byte for byte
 * @property {number} lines  listing lines (line ends) printed so far
 * @property {Uint8Array|null} bitmapBytes  the batch's bitmaps one after
 *     the other (a view of the start of a transferred buffer)
 * @property {BitmapItem[]} bitmaps
 *
 * @typedef {Object} OverBudgetMessage  The output would pass the budget:
 *     the program is stopped, after an output message with the text it
 *     printed and the bitmaps that fit; nothing more comes.
 * @property {'overBudget'} type
 * @property {number} budget
 *
 * @typedef {Object} DoneMessage  main returned; every output message came
 *     before this one.
 * @property {'done'} type
 * @property {number} status  the exit status
 * @property {number} runMs
 * @property {boolean} locationKnown  false when this engine's stack traces
 *     name no place in the module (WebKit's): a failure report's location
 *     then reads 00000000, which is not the place of the check
 *
 * @typedef {Object} FailedMessage  The program could not be run.
 * @property {'failed'} type
 * @property {string} message
 * @property {string} name  the error's name ('' when it has none): a File
 *     the browser may no longer read (changed on disk) is a NotReadableError
 */

// The name the program opens the volume by.
const kVolumeName = 'ressci.000';
// A batch goes to the page when it is this old or this large.
const kBatchEveryMs = 50;
const kBatchBytes = 1 << 20;
const kBatchItems = 1024;
// The buffer a batch's bitmaps are written into: a bitmap begun under
// kBatchBytes that ends within it is never moved. What the batch leaves of
// it unused goes to the page with it, garbage there until it is collected,
// so it is not much larger.
const kBatchRoom = 2 << 20;
// The volume is read from the File in blocks of this size, two kept. Each
// read of the File costs a round trip to the browser's process that holds it
// (in Chromium about as much as the bytes themselves at 1 MiB), so the blocks
// are large, and each is given back as soon as it is dropped (released) so
// that the engine's memory does not grow with blocks left to its collector.
const kReadBlock = 8 << 20;

// The bitmap header's fields the page is told of (as in picture/bitmap.cpp).
const kFileSizeAt = 2;
const kWidthAt = 18;
const kHeightAt = kWidthAt + 4;
const kColourTableAt = 54;
const kPixelRowsAt = 1078;
const kColourTableBytes = kPixelRowsAt - kColourTableAt;

// Thrown through the program when the budget would be passed: its run ends
// there.
const kStopped = {stoppedAtBudget: true};

// Frees a buffer read from the File now rather than when the collector comes
// to it: detached (transferred to a buffer of no bytes), its bytes are
// nobody's. Where the engine cannot, it is left to the collector.
function release(buffer) {
  if (typeof buffer.transfer === 'function') buffer.transfer(0);
}

// A piece of the chosen File. A read the browser refuses (the file was
// changed, moved or removed on disk since it was chosen; each engine says so
// in words and errors of its own) is a NotReadableError, which the page tells
// in its own words.
function readPiece(reader, piece) {
  try {
    return reader.readAsArrayBuffer(piece);
  } catch (error) {
    throw new DOMException(String((error && error.message) || error), 'NotReadableError');
  }
}

// The volume's bytes, from wherever they are: `read` copies `length` bytes
// from `position` into `buffer` at `offset` and returns how many it copied.
function fileSource(file) {
  const reader = new FileReaderSync();
  const blocks = [];  // {start, bytes}, the last used first
  const block = (start) => {
    let found = blocks.find((candidate) => candidate.start === start);
    if (!found) {
      found = {start, bytes: new Uint8Array(readPiece(reader, file.slice(start, start + kReadBlock)))};
      blocks.unshift(found);
      if (blocks.length > 2) release(blocks.pop().bytes.buffer);
    } else if (blocks[0] !== found) {
      blocks.splice(blocks.indexOf(found), 1);
      blocks.unshift(found);
    }
    return found.bytes;
  };
  return {
    size: file.size,
    read(buffer, offset, length, position) {
      const end = Math.min(file.size, position + length);
      if (end <= position) return 0;
      if (end - position >= kReadBlock) {
        const bytes = readPiece(reader, file.slice(position, end));
        buffer.set(new Uint8Array(bytes), offset);
        release(bytes);
        return end - position;
      }
      let at = position;
      while (at < end) {
        const start = at - (at % kReadBlock);
        const bytes = block(start);
        const upTo = Math.min(end, start + bytes.length);
        if (upTo <= at) break;
        buffer.set(bytes.subarray(at - start, upTo - start), offset + (at - position));
        at = upTo;
      }
      return at - position;
    },
  };
}

function bytesSource(bytes) {
  return {
    size: bytes.length,
    read(buffer, offset, length, position) {
      const end = Math.min(bytes.length, position + length);
      if (end <= position) return 0;
      buffer.set(bytes.subarray(position, end), offset);
      return end - position;
    },
  };
}

// Whether this worker may read the File: in some engines a worker made from
// a blob: URL on a page opened from disk may not.
function fileReadable(file) {
  try {
    new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
    return true;
  } catch {
    return false;
  }
}

// The folder's contents for the OS layer (its option celdumpFolder): the
// volume, whose reads go to `source`, standard output byte for byte, and the
// bitmaps, each written into the batch that goes to the page once the
// program has closed it; never all at once: the worker holds only the last
// moments' output. What the page keeps (everything handed over) plus what is
// waiting here plus the bitmap being written never passes `budget`: the
// write that would pass it stops the run.
function makeFolder(source, budget) {
  let text = new Uint8Array(1 << 16);
  let textLength = 0;
  let lines = 0;
  // The batch: closed bitmaps one after the other in `batch` up to
  // `batchLength`, then the one being written, if it was begun here.
  let batch = new Uint8Array(kBatchRoom);
  let batchLength = 0;
  let items = [];
  let palettesWaiting = 0;
  let lastPalette = null;
  let handedOver = 0;
  let lastPost = Date.now();
  const open = new Set();
  let inBatch = null;

  const kept = () => handedOver + textLength + batchLength + palettesWaiting;

  // Hands over the text and the closed bitmaps (the first `count` of them).
  const post = (count = items.length) => {
    const bitmaps = inBatch ? [] : items.slice(0, count);
    const end = bitmaps.length > 0 ? bitmaps[bitmaps.length - 1].offset + bitmaps[bitmaps.length - 1].length : 0;
    const out = text.slice(0, textLength);
    const bitmapBytes = end > 0 ? batch.subarray(0, end) : null;
    handedOver += textLength + end + bitmaps.reduce((sum, item) => sum + (item.palette ? kColourTableBytes : 0), 0);
    textLength = 0;
    lastPost = Date.now();
    self.postMessage({type: 'output', text: out, lines, bitmapBytes, bitmaps},
                     bitmapBytes ? [out.buffer, batch.buffer] : [out.buffer]);
    if (!inBatch) {
      if (bitmapBytes) batch = new Uint8Array(kBatchRoom);
      batchLength = 0;
      items = [];
      palettesWaiting = 0;
    }
  };
  const postWhenDue = () => {
    if (batchLength >= kBatchBytes || items.length >= kBatchItems || textLength >= kBatchBytes ||
        Date.now() - lastPost >= kBatchEveryMs) {
      post();
    }
  };
  // The run ends here: the text always goes to the page, and the closed
  // bitmaps that fit.
  const stop = () => {
    inBatch = null;
    let total = handedOver + textLength;
    let count = 0;
    for (const item of items) {
      total += item.length + (item.palette ? kColourTableBytes : 0);
      if (total > budget) break;
      ++count;
    }
    post(count);
    self.postMessage({type: 'overBudget', budget});
    throw kStopped;
  };
  // The batch's bitmaps so far go to the page, and `file`'s bytes move to a
  // new buffer of `size` bytes: the batch's when it was begun there.
  const move = (file, size) => {
    const larger = new Uint8Array(size);
    larger.set(file.bytes.subarray(0, file.length));
    if (file === inBatch) {
      inBatch = null;
      if (items.length > 0) post();
      batch = larger;
      inBatch = file;
    }
    file.bytes = larger;
  };
  // What the page is told of a closed bitmap; its colour table when it
  // differs from the one before.
  const describe = (file, offset) => {
    const data = file.bytes.subarray(0, file.length);
    const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
    const whole = data.length >= kPixelRowsAt;
    let palette = null;
    if (whole) {
      const table = data.subarray(kColourTableAt, kPixelRowsAt);
      if (!lastPalette || table.some((value, index) => value !== lastPalette[index])) {
        palette = table.slice();
        lastPalette = palette;
      }
    }
    return {
      name: file.name,
      offset,
      length: data.length,
      complete: whole && view.getUint32(kFileSizeAt, true) === data.length,
      width: whole ? view.getInt32(kWidthAt, true) : 0,
      height: whole ? Math.abs(view.getInt32(kHeightAt, true)) : 0,
      palette,
    };
  };

  return {
    volume: {
      name: kVolumeName,
      size: source.size,
      read: (buffer, offset, length, position) => source.read(buffer, offset, length, position),
    },
    output(bytes) {
      if (textLength + bytes.length > text.length) {
        const larger = new Uint8Array(Math.max(text.length * 2, textLength + bytes.length));
        larger.set(text.subarray(0, textLength));
        text = larger;
      }
      text.set(bytes, textLength);
      textLength += bytes.length;
      for (const byte of bytes) {
        if (byte === 0x0a) ++lines;
      }
      if (kept() > budget) stop();
      postWhenDue();
    },
    // A bitmap is begun at the end of the batch, unless another one is
    // being written there (then in a buffer of its own).
    create(name) {
      const file = {name, bytes: null, length: 0};
      if (!inBatch) {
        inBatch = file;
        file.bytes = batch.subarray(batchLength);
      } else {
        file.bytes = new Uint8Array(0);
      }
      open.add(file);
      return file;
    },
    room(file, end) {
      // What is kept, the bitmap as far as it reaches, and its colour table,
      // which may be kept with it.
      if (kept() + Math.max(file.length, end) + kColourTableBytes > budget) stop();
      if (end > file.bytes.length) move(file, Math.max(kBatchRoom, 2 * end));
    },
    close(file) {
      open.delete(file);
      let offset;
      if (file === inBatch) {
        inBatch = null;
        offset = file.bytes.byteOffset - batch.byteOffset;
      } else if (inBatch) {
        // Written apart while another is being written in the batch: it goes
        // to the page on its own, in its own buffer.
        const item = describe(file, 0);
        const bitmapBytes = file.bytes.subarray(0, file.length);
        const size = file.length + (item.palette ? kColourTableBytes : 0);
        if (kept() + size > budget) stop();
        handedOver += size;
        self.postMessage({type: 'output', text: new Uint8Array(0), lines, bitmapBytes, bitmaps: [item]},
                         [bitmapBytes.buffer]);
        return;
      } else {
        // Written apart: it joins the batch.
        if (batchLength + file.length > batch.length) {
          if (items.length > 0) post();
          batch = new Uint8Array(Math.max(kBatchRoom, file.length));
        }
        batch.set(file.bytes.subarray(0, file.length), batchLength);
        file.bytes = batch.subarray(batchLength);
        offset = batchLength;
      }
      const item = describe(file, offset);
      items.push(item);
      batchLength = offset + file.length;
      if (item.palette) palettesWaiting += kColourTableBytes;
      if (kept() > budget) stop();
      postWhenDue();
    },
    // The rest: the files still open (one left open by a failure) as they
    // are, then the text and the batch.
    finish() {
      for (const file of [...open].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))) this.close(file);
      post();
    },
  };
}

// The volume's bytes handed over by the page, when this worker asked for them.
let bytesArrived = null;

async function runOnce(volumeFile, budget) {
  let source;
  let kind;
  if (fileReadable(volumeFile)) {
    source = fileSource(volumeFile);
    kind = 'file';
  } else {
    const arrived = new Promise((resolve) => {
      bytesArrived = resolve;
    });
    self.postMessage({type: 'needBytes'});
    source = bytesSource(new Uint8Array(await arrived));
    kind = 'bytes';
  }
  const folder = makeFolder(source, budget);
  const program = await CeldumpModule({
    // The name the failure report gives the module, as the Linux program's.
    thisProgram: 'celdump',
    celdumpFolder: folder,
    // The program writes nothing to standard error; the runtime's own words
    // (an abort) go to the console.
    printErr: (text) => console.warn(text),
  });
  // Sent once the module is ready: the page times the start of a run by it.
  self.postMessage({type: 'started', volumeSize: source.size, source: kind});

  const started = performance.now();
  let status;
  try {
    status = program.callMain([]);
  } catch (error) {
    if (error === kStopped) return;
    throw error;
  }
  try {
    folder.finish();
  } catch (error) {
    if (error === kStopped) return;
    throw error;
  }
  self.postMessage({type: 'done', status, runMs: performance.now() - started,
                    locationKnown: !program.celdumpLocationUnknown});
}

// What the worker does with each message of the page.
const handlers = {
  run(message) {
    runOnce(message.volume, message.budget).catch((error) => {
      self.postMessage({type: 'failed', message: String((error && error.message) || error),
                        name: String((error && error.name) || '')});
    });
  },
  volumeBytes(message) {
    if (bytesArrived) bytesArrived(message.bytes);
  },
};

self.onmessage = (event) => {
  const handler = handlers[event.data.type];
  if (handler) handler(event.data);
};
