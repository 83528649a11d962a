// The worker's half of the page: runs celdump once, on one volume, in an
// in-memory folder, and hands the page what the program prints and each
// bitmap it writes as soon as the program has closed it.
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
 * @property {number} budget  the most bytes of output (listing and bitmaps)
 *     the page keeps; past it the worker hands over nothing more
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
 * @typedef {Object} StartedMessage  The volume is in place; main runs.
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
 * @property {ArrayBuffer|null} bitmapBytes  the batch's bitmaps one after
 *     the other
 * @property {BitmapItem[]} bitmaps
 *
 * @typedef {Object} OverBudgetMessage  The output passed the budget: the
 *     worker keeps and sends nothing more (the page ends it).
 * @property {'overBudget'} type
 * @property {number} budget
 *
 * @typedef {Object} DoneMessage  main returned; every output message came
 *     before this one.
 * @property {'done'} type
 * @property {number} status  the exit status
 * @property {number} runMs
 *
 * @typedef {Object} FailedMessage  The program could not be run.
 * @property {'failed'} type
 * @property {string} message
 */

// The folder the program runs in, and the name it opens there.
const kFolder = '/volume';
const kVolumeName = 'ressci.000';
// A batch goes to the page when it is this old or this large.
const kBatchEveryMs = 50;
const kBatchBytes = 1 << 20;
const kBatchItems = 1024;
// The volume is read from the File in blocks of this size, two kept.
const kReadBlock = 1 << 20;

// The bitmap header's fields the page is told of (as in picture/bitmap.cpp).
const kFileSizeAt = 2;
const kWidthAt = 18;
const kHeightAt = kWidthAt + 4;
const kColourTableAt = 54;
const kPixelRowsAt = 1078;

// The volume's bytes, from wherever they are: `read` copies `length` bytes
// from `position` into `buffer` at `offset` and returns how many it copied.
function fileSource(file) {
  const reader = new FileReaderSync();
  const blocks = [];  // {start, bytes}, the last used first
  const block = (start) => {
    let found = blocks.find((candidate) => candidate.start === start);
    if (!found) {
      found = {start, bytes: new Uint8Array(reader.readAsArrayBuffer(file.slice(start, start + kReadBlock)))};
      blocks.unshift(found);
      blocks.length = Math.min(blocks.length, 2);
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
        buffer.set(new Uint8Array(reader.readAsArrayBuffer(file.slice(position, end))), offset);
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

// Puts the volume in the folder as a file whose reads go to `source`. The
// program opens it for reading and writing, as everywhere, and never writes
// it; a write would fail as an I/O error.
function placeVolume(fs, source) {
  fs.writeFile(kVolumeName, new Uint8Array(0));
  const node = fs.lookupPath(kFolder + '/' + kVolumeName).node;
  node.usedBytes = source.size;
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read: (stream, buffer, offset, length, position) => source.read(buffer, offset, length, position),
    write: () => {
      throw new fs.ErrnoError(29);  // EIO
    },
  });
}

// The bitmaps the program has closed, gathered into one buffer until they
// are handed over.
function makeBatch() {
  let bytes = new Uint8Array(kBatchBytes);
  let length = 0;
  let items = [];
  let lastPalette = null;
  return {
    get length() {
      return length;
    },
    get items() {
      return items.length;
    },
    add(name, data) {
      if (length + data.length > bytes.length) {
        const larger = new Uint8Array(Math.max(bytes.length * 2, length + data.length));
        larger.set(bytes.subarray(0, length));
        bytes = larger;
      }
      bytes.set(data, length);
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
      items.push({
        name,
        offset: length,
        length: data.length,
        complete: whole && view.getUint32(kFileSizeAt, true) === data.length,
        width: whole ? view.getInt32(kWidthAt, true) : 0,
        height: whole ? Math.abs(view.getInt32(kHeightAt, true)) : 0,
        palette,
      });
      length += data.length;
    },
    // The batch as a message's fields and its transfer list; empties it.
    take() {
      const taken = {bitmapBytes: length > 0 ? bytes.slice(0, length).buffer : null, bitmaps: items};
      length = 0;
      items = [];
      return taken;
    },
  };
}

// Standard output byte for byte, and the bitmaps as the program closes them,
// handed to the page in batches, never all at once: the folder holds only
// the bitmap being written, the worker only the last moments' output.
function makeOutput(fs, budget) {
  let text = new Uint8Array(kBatchBytes);
  let length = 0;
  let lines = 0;
  let lastPost = Date.now();
  let handedOver = 0;
  let overBudget = false;
  const batch = makeBatch();
  const folder = fs.lookupPath(kFolder).node;

  const post = () => {
    if (overBudget) return;
    handedOver += length + batch.length;
    if (handedOver > budget) {
      overBudget = true;
      self.postMessage({type: 'overBudget', budget});
      return;
    }
    const out = text.slice(0, length);
    length = 0;
    const taken = batch.take();
    lastPost = Date.now();
    self.postMessage({type: 'output', text: out, lines, ...taken},
                     taken.bitmapBytes ? [out.buffer, taken.bitmapBytes] : [out.buffer]);
  };
  const postWhenDue = () => {
    if (batch.length >= kBatchBytes || batch.items >= kBatchItems || Date.now() - lastPost >= kBatchEveryMs) post();
  };
  // Takes the file out of the folder into the batch.
  const take = (node) => {
    if (!overBudget) batch.add(node.name, node.contents ? node.contents.subarray(0, node.usedBytes) : new Uint8Array(0));
    fs.unlink(kFolder + '/' + node.name);
  };

  // A bitmap is taken as soon as the program closes it.
  const close = fs.close;
  fs.close = (stream) => {
    const node = stream.node;
    close.call(fs, stream);
    if (fs.isFile(node.mode) && node.parent === folder && node.name !== kVolumeName) {
      take(node);
      postWhenDue();
    }
  };

  return {
    put(byte) {
      if (byte === null || byte === undefined) return;
      if (length === text.length) {
        const larger = new Uint8Array(text.length * 2);
        larger.set(text);
        text = larger;
      }
      // The device hands over signed bytes.
      text[length++] = byte & 0xff;
      if ((byte & 0xff) !== 0x0a) return;
      ++lines;
      if (length >= kBatchBytes) post();
      else postWhenDue();
    },
    // The rest of the output and the files still in the folder (one left
    // open by a failure), then the exit status.
    finish(status, runMs) {
      const names = fs.readdir(kFolder).filter((name) => name !== '.' && name !== '..' && name !== kVolumeName);
      for (const name of names.sort()) take(fs.lookupPath(kFolder + '/' + name).node);
      post();
      if (!overBudget) self.postMessage({type: 'done', status, runMs});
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
  self.postMessage({type: 'started', volumeSize: source.size, source: kind});
  let output = null;
  const program = await CeldumpModule({
    // The name the failure report gives the module, as the Linux program's.
    thisProgram: 'celdump',
    stdout: (byte) => output.put(byte),
    // The program writes nothing to standard error; the runtime's own words
    // (an abort) go to the console.
    stderr: () => {},
    printErr: (text) => console.warn(text),
  });
  const fs = program.FS;
  fs.mkdir(kFolder);
  fs.chdir(kFolder);
  placeVolume(fs, source);
  output = makeOutput(fs, budget);

  const started = performance.now();
  const status = program.callMain([]);
  output.finish(status, performance.now() - started);
}

// What the worker does with each message of the page.
const handlers = {
  run(message) {
    runOnce(message.volume, message.budget).catch((error) => {
      self.postMessage({type: 'failed', message: String((error && error.message) || error)});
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
