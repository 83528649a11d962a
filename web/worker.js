// The worker's half of the page: runs celdump once, on one volume, in the
// folder of the OS layer (fileio/os_wasm_page.js), and hands the page what
// the program prints and each bitmap it writes as soon as the program has
// closed it. The bitmaps are kept on disk where the browser gives the page
// a folder of its own there (the origin's private file system, written
// through synchronous access handles, as the program writes), and otherwise
// in memory, each written straight into the buffer that is handed
// (transferred) to the page. What the page keeps is counted at every write.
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
 * @property {number} budget  the most bytes the page keeps in memory (the
 *     listing, and each bitmap's record, with its bytes where they are kept
 *     in memory): the program is stopped at the write that would pass it
 *     (the listing printed so far is handed over all the same)
 * @property {?{folder: string, budget: number}} disk  where the bitmaps may
 *     be kept on disk: the run's folder (its name in the page's folder of
 *     runs, in the origin's private file system, which the page made) and
 *     the most bytes of bitmaps the run may keep there; null: in memory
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
 * @property {'disk'|'memory'} store  where this run keeps its bitmaps
 * @property {string} diskRefused  why the folder on disk the page offered
 *     could not be used ('' when it is used or none was offered)
 *
 * @typedef {Object} BitmapItem  One closed bitmap in a batch.
 * @property {string} name
 * @property {?string} segment  on disk: the file of the run's folder that
 *     holds it; null: its bytes are in the message's bitmapBytes
 * @property {number} offset  where its bytes begin there
 * @property {number} length
 * @property {boolean} complete  its file-size field equals its length
 * @property {number} width
 * @property {number} height  as a count of rows (the field may be negative)
 *
 * @typedef {Object} OutputMessage  What the program printed and wrote since
 *     the message before.
 * @property {'output'} type
 * @property {Uint8Array} text  standard output, byte for byte
 * @property {number} lines  listing lines (line ends) printed so far
 * @property {Uint8Array|null} bitmapBytes  the bytes of the items kept in
 *     memory, one after the other (a view of the start of a transferred
 *     buffer)
 * @property {BitmapItem[]} bitmaps
 * @property {string[]} readable  on disk: the files of the run's folder
 *     whose bitmaps handed over so far (in this message and before) the page
 *     may read from now on; a file is named again when more of its bitmaps
 *     become readable (a File taken earlier may not show them)
 *
 * @typedef {Object} OverBudgetMessage  The output would pass what the page
 *     keeps: the program is stopped, after an output message with the text
 *     it printed and the bitmaps that fit; nothing more comes.
 * @property {'overBudget'} type
 * @property {number} budget  the most bytes of the store that stopped it
 * @property {'disk'|'memory'} store  which of the two it would have passed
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
// The buffer a batch's bitmaps are written into in memory: a bitmap begun
// under kBatchBytes that ends within it is never moved. What the batch
// leaves of it unused goes to the page with it, garbage there until it is
// collected, so it is not much larger.
const kBatchRoom = 2 << 20;
// What each bitmap costs the page's memory beside its bytes, counted with
// it: its record, its name twice, its place in the maps of names and
// pictures, and what the worker and the messages make for it, until the
// engine collects that. Measured as the browser's peak on 50,000 and 100,000
// one-pixel pictures: about 2 KiB a bitmap in WebKit, which keeps them in
// memory (there the most, and almost all of it the garbage of the worker's
// requests), and less than 1 KiB in Chromium and Firefox, which keep them
// on disk.
const kBitmapInMemoryBytes = 2048;
const kBitmapOnDiskBytes = 1024;
// The volume is read from the File in blocks of this size, two kept. Each
// read of the File costs a round trip to the browser's process that holds it
// (in Chromium about as much as the bytes themselves at 1 MiB), so the blocks
// are large. A block dropped is left to the collector: given back at once
// (detached), Chromium still holds its bytes, unseen by its collector, which
// then comes ever later: on disk, where a run is as long as its volume, the
// browser grew by the volume's size (831 MiB on 514 MB, against 383 MiB left
// to the collector, as on 1.5 GB), where WebKit, which keeps its bitmaps in
// memory and stops at the page's budget, took 739 MiB given back against 830
// left, and Firefox 511 against 590 on 1.5 GB.
const kReadBlock = 8 << 20;
const kCopiedByHand = 64;
// On disk, where a File the page took of a file stops being readable once
// the file changes (Chromium), the bitmaps go into a series of files opened
// before the run: each is closed for good when it is full enough, and only
// then read by the page. The first ones close every kBatchEveryMs, the later
// ones ever more rarely (each by kSegmentGrowth), and the last holds all the
// rest. Where a File shows what the file holds when it is read (Firefox),
// one file holds every bitmap. Each file opened costs some milliseconds at
// the start: a run has one for each kSegmentPerBytes of its volume, from
// kFewestSegments up to kSegments.
const kSegments = 64;
const kFewestSegments = 8;
const kSegmentPerBytes = 8 << 20;
const kSegmentGrowth = 1.1;
// On disk, what waits of the end of the file in use goes to it by this many
// bytes, and room in the file is taken this far ahead.
const kWriteBack = 1 << 20;
const kReserveStep = 1 << 20;

// The bitmap header's fields the page is told of (as in picture/bitmap.cpp).
const kFileSizeAt = 2;
const kWidthAt = 18;
const kHeightAt = kWidthAt + 4;
const kPixelRowsAt = 1078;

// Thrown through the program when what the page keeps would pass its
// budget: its run ends there.
const kStopped = {stoppedAtBudget: true};


// ---- the volume --------------------------------------------------------------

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
//
// Most reads are of a few bytes (a field, a colour) or a row, within the
// block read last: they are copied from it with nothing made on the way,
// since an engine's collector may come late to thousands of small objects a
// picture (WebKit's).
function fileSource(file) {
  const reader = new FileReaderSync();
  const blocks = [];  // {start, bytes}, the last used first
  const block = (start) => {
    let found = blocks[0].start === start ? blocks[0] : blocks[1] && blocks[1].start === start ? blocks[1] : null;
    if (!found) {
      found = {start, bytes: new Uint8Array(readPiece(reader, file.slice(start, start + kReadBlock)))};
      blocks.unshift(found);
      if (blocks.length > 2) blocks.pop();
    } else if (blocks[0] !== found) {
      blocks.reverse();
    }
    return found.bytes;
  };
  blocks.push({start: -kReadBlock, bytes: new Uint8Array(0)});
  return {
    size: file.size,
    read(buffer, offset, length, position) {
      const end = Math.min(file.size, position + length);
      if (end <= position) return 0;
      const last = blocks[0];
      if (position >= last.start && end <= last.start + last.bytes.length) {
        const from = position - last.start;
        if (end - position <= kCopiedByHand) {
          for (let at = 0; at < end - position; ++at) buffer[offset + at] = last.bytes[from + at];
        } else {
          buffer.set(last.bytes.subarray(from, from + end - position), offset);
        }
        return end - position;
      }
      if (end - position >= kReadBlock) {
        const bytes = readPiece(reader, file.slice(position, end));
        buffer.set(new Uint8Array(bytes), offset);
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

// ---- the text ----------------------------------------------------------------

// Standard output as the program writes it. add(bytes) copies them;
// take() gives, once, what was added since the last take; `length` is what
// waits to be taken, `lines` the line ends added so far.
function makeText() {
  let bytes = new Uint8Array(1 << 16);
  const text = {
    length: 0,
    lines: 0,
    add(more) {
      if (text.length + more.length > bytes.length) {
        const larger = new Uint8Array(Math.max(bytes.length * 2, text.length + more.length));
        larger.set(bytes.subarray(0, text.length));
        bytes = larger;
      }
      bytes.set(more, text.length);
      text.length += more.length;
      for (const byte of more) {
        if (byte === 0x0a) ++text.lines;
      }
    },
    take() {
      const taken = bytes.slice(0, text.length);
      text.length = 0;
      return taken;
    },
  };
  return text;
}

// ---- the budget --------------------------------------------------------------

// What the page keeps, in bytes, in each of its two stores: `memory` (the
// listing, a record per bitmap, and the bitmaps' bytes when they are kept
// there) and `disk` (the bitmaps' bytes kept on disk). A cost is
// {memory, disk}. passedBy(cost, from) names the store whose limit `from`
// (what is kept, unless given) plus `cost` would pass, 'disk' before
// 'memory', or gives null when it fits; keep(cost) counts it as kept.
// Nothing else decides what fits.
function makeBudget(limits) {
  const kept = {memory: 0, disk: 0};
  return {
    limits,
    kept,
    passedBy(cost, from = kept) {
      if (from.disk + cost.disk > limits.disk) return 'disk';
      if (from.memory + cost.memory > limits.memory) return 'memory';
      return null;
    },
    keep(cost) {
      kept.memory += cost.memory;
      kept.disk += cost.disk;
    },
  };
}

const sum = (a, b) => ({memory: a.memory + b.memory, disk: a.disk + b.disk});
const less = (a, b) => ({memory: a.memory - b.memory, disk: a.disk - b.disk});

// ---- where the bitmaps' bytes go ---------------------------------------------
//
// A store holds one bitmap being written, at the end of what it has closed
// (the program writes one bitmap at a time):
//   cost(length): a bitmap's cost (see the budget);
//   begin(name): the bitmap being written from now on, empty;
//   write(bitmap, bytes, position), read(bitmap, buffer, offset, length,
//       position): as the folder's (os_wasm_page.js);
//   end(bitmap): it is closed: where its bytes are, {segment, offset}
//       (`offset` from the start of what the next hand-over gives);
//   drop(): the bitmap being written is not kept (the run stops in it);
//   canHandOver(): whether handOver may be called now;
//   handOver(last, final): what the page is to be given of the bitmaps
//       closed so far, up to the end of `last` (an item; null: none):
//       {bitmapBytes, readable, transfer}; `final`: nothing more comes.

// In memory: each bitmap is written straight into the batch's buffer, which
// is transferred to the page; one that outgrows it is moved, with the
// bitmaps before it, to a larger one.
function memoryStore() {
  let batch = new Uint8Array(kBatchRoom);
  // The end of the bitmaps closed in the batch; the one being written
  // begins there.
  let closedEnd = 0;
  let writing = null;
  return {
    cost: (length) => ({memory: length + kBitmapInMemoryBytes, disk: 0}),
    begin(name) {
      writing = {name, length: 0};
      return writing;
    },
    write(bitmap, bytes, position) {
      const end = position + bytes.length;
      if (closedEnd + end > batch.length) {
        const larger = new Uint8Array(Math.max(kBatchRoom, 2 * (closedEnd + end)));
        larger.set(batch.subarray(0, closedEnd + bitmap.length));
        batch = larger;
      }
      batch.set(bytes, closedEnd + position);
      bitmap.length = Math.max(bitmap.length, end);
      return bytes.length;
    },
    read(bitmap, buffer, offset, length, position) {
      const end = Math.min(bitmap.length, position + length);
      if (end <= position) return 0;
      buffer.set(batch.subarray(closedEnd + position, closedEnd + end), offset);
      return end - position;
    },
    end(bitmap) {
      const offset = closedEnd;
      closedEnd += bitmap.length;
      writing = null;
      return {segment: null, offset};
    },
    drop() {
      writing = null;
    },
    canHandOver: () => writing === null,
    handOver(last) {
      const end = last ? last.offset + last.length : 0;
      if (end === 0) return {bitmapBytes: null, readable: [], transfer: []};
      const bitmapBytes = batch.subarray(0, end);
      batch = new Uint8Array(kBatchRoom);
      closedEnd = 0;
      return {bitmapBytes, readable: [], transfer: [bitmapBytes.buffer]};
    },
  };
}

// On disk: the bitmaps one after the other in the files `segments`
// ({name, handle}: each a synchronous access handle, opened before the
// run), the one being written at the end of the file in use. Where `live`,
// the page may read a bitmap as soon as it is closed; otherwise only once
// its file is closed for good (sealed).
//
// Each write to a file costs tens of microseconds in Chromium and hundreds
// in Firefox, and the program writes a bitmap row by row, many bitmaps of a
// few rows: the end of the file in use waits here (from `pendingAt` on, the
// bitmap being written and those closed before it) and goes to the file by
// kWriteBack bytes, and before the page may read it. The room for what the
// program has been told is written is first taken in the file (a step
// ahead, by making the file longer), so that a write that has been answered
// never fails later for want of room: where the browser refuses the room,
// the write that needed it is cut short there, the program's own "Disk
// full".
function diskStore(segments, live) {
  let at = 0;  // the segment in use
  let end = 0;  // where the bitmap being written (or the next) begins in it
  let reserved = 0;  // its length, as far as room is taken
  let opened = Date.now();
  let writing = null;
  let pending = new Uint8Array(2 * kWriteBack);
  let pendingAt = 0;
  let pendingLength = 0;
  // Whether a write to the file in use has failed within its room.
  let broken = false;
  const file = () => segments[at].handle;
  const reserve = (upTo) => {
    if (upTo <= reserved) return true;
    for (const size of [Math.max(upTo, reserved + kReserveStep), upTo]) {
      try {
        file().truncate(size);
        reserved = size;
        return true;
      } catch {
        // The step refused: only what is needed, then none.
      }
    }
    return false;
  };
  // `bytes` at `at` in the file in use (not what waits).
  const put = (bytes, position) => {
    if (bytes.length === 0) return;
    try {
      if (file().write(bytes, {at: position}) !== bytes.length) broken = true;
    } catch {
      broken = true;
    }
  };
  const flush = () => {
    put(pending.subarray(0, pendingLength), pendingAt);
    pendingAt += pendingLength;
    pendingLength = 0;
  };
  const seal = (index) => {
    const handle = segments[index].handle;
    if (index === at) {
      flush();
      handle.truncate(end);
    }
    handle.flush();
    handle.close();
  };
  const handOverEvery = (index) => kBatchEveryMs * kSegmentGrowth ** index;
  return {
    cost: (length) => ({memory: kBitmapOnDiskBytes, disk: length}),
    begin(name) {
      writing = {name, length: 0};
      return writing;
    },
    write(bitmap, bytes, position) {
      if (broken) return -1;
      const upTo = Math.max(bitmap.length, position + bytes.length);
      if (!reserve(end + upTo)) return 0;
      const from = end + position;
      // What lies before the bytes waiting here goes straight to the file.
      const before = Math.min(bytes.length, Math.max(0, pendingAt - from));
      put(bytes.subarray(0, before), from);
      const rest = bytes.subarray(before);
      if (rest.length > 0) {
        // Far past what waits: that goes first, the file holds zeros between.
        if (from + before - (pendingAt + pendingLength) > kWriteBack) {
          flush();
          pendingAt = from + before;
        }
        const into = from + before - pendingAt;
        const needed = into + rest.length;
        if (needed > pending.length) {
          const larger = new Uint8Array(Math.max(needed, 2 * pending.length));
          larger.set(pending.subarray(0, pendingLength));
          pending = larger;
        }
        pending.fill(0, pendingLength, into);
        pending.set(rest, into);
        pendingLength = Math.max(pendingLength, needed);
        if (pendingLength >= kWriteBack) flush();
      }
      bitmap.length = upTo;
      return broken ? -1 : bytes.length;
    },
    read(bitmap, buffer, offset, length, position) {
      const upTo = Math.min(bitmap.length, position + length);
      if (upTo <= position) return 0;
      const [from, to] = [end + position, end + upTo];
      if (from >= pendingAt && to <= pendingAt + pendingLength) {
        buffer.set(pending.subarray(from - pendingAt, to - pendingAt), offset);
        return to - from;
      }
      if (to > pendingAt) flush();
      return file().read(buffer.subarray(offset, offset + to - from), {at: from});
    },
    end(bitmap) {
      const place = {segment: segments[at].name, offset: end};
      end += bitmap.length;
      writing = null;
      return place;
    },
    drop() {
      writing = null;
    },
    canHandOver: () => writing === null,
    handOver(last, final) {
      const readable = [];
      if (final) {
        // The files before the one in use are sealed already.
        for (let index = at; index < segments.length; ++index) seal(index);
        readable.push(segments[at].name);
      } else if (live) {
        flush();
        if (last) readable.push(segments[at].name);
      } else if (end > 0 && at + 1 < segments.length && Date.now() - opened >= handOverEvery(at)) {
        seal(at);
        readable.push(segments[at].name);
        ++at;
        end = 0;
        reserved = 0;
        pendingAt = 0;
        opened = Date.now();
      }
      return {bitmapBytes: null, readable, transfer: []};
    },
  };
}

// The files of a run's folder on disk, opened before the run: {store} or,
// when the folder cannot be used, {refused: why}.
async function openDisk(folderName, volumeSize) {
  try {
    const root = await navigator.storage.getDirectory();
    const runs = await root.getDirectoryHandle(kRunsFolder);
    const folder = await runs.getDirectoryHandle(folderName, {create: true});
    const open = async (index) => {
      const name = `bitmaps-${String(index).padStart(2, '0')}`;
      const file = await folder.getFileHandle(name, {create: true});
      return {name, file, handle: await file.createSyncAccessHandle()};
    };
    const first = await open(0);
    const live = await showsGrowth(first);
    const count = live ? 1 : Math.min(kSegments, Math.max(kFewestSegments, Math.ceil(volumeSize / kSegmentPerBytes)));
    const rest = await Promise.all(Array.from({length: count - 1}, (_, index) => open(index + 1)));
    return {store: diskStore([first, ...rest], live)};
  } catch (error) {
    return {refused: `${(error && error.name) || 'Error'}: ${(error && error.message) || error}`};
  }
}

// Whether a File taken of `segment` shows what is written to it afterwards
// (its bytes read as they are then) rather than fail to be read.
async function showsGrowth(segment) {
  segment.handle.write(new Uint8Array(1), {at: 0});
  const taken = await segment.file.getFile();
  segment.handle.write(new Uint8Array(1), {at: 1});
  let shows = true;
  try {
    new FileReaderSync().readAsArrayBuffer(taken.slice(0, 1));
  } catch {
    shows = false;
  }
  segment.handle.truncate(0);
  return shows;
}

// The folder, in the origin's private file system, that holds the page's
// runs (as web/page_store.js names it).
const kRunsFolder = 'celdump-runs';

// ---- the folder --------------------------------------------------------------

// The folder's contents for the OS layer (its option celdumpFolder): the
// volume, whose reads go to `source`, standard output, and the bitmaps, each
// kept in `store` and handed to the page once the program has closed it;
// never all at once: the worker holds only the last moments' text and, in
// memory, the bitmaps not yet handed over. What the page keeps (everything
// handed over) plus what is waiting here plus the bitmap being written never
// passes `budget`: the write that would pass it stops the run.
function makeFolder(source, store, budget) {
  const text = makeText();
  // Closed and not yet handed over: items, and their costs.
  let waiting = [];
  let lastPost = Date.now();
  // The bitmap being written, in the store: the program writes one at a
  // time, and the folder holds no other open.
  let writing = null;

  const post = (items = waiting, final = false) => {
    // While a bitmap is being written in the store, the text goes alone.
    const ready = store.canHandOver();
    const handed = ready ? store.handOver(items.length > 0 ? items[items.length - 1].item : null, final) :
                           {bitmapBytes: null, readable: [], transfer: []};
    const bitmaps = ready ? items.map((entry) => entry.item) : [];
    const out = text.take();
    lastPost = Date.now();
    self.postMessage({type: 'output', text: out, lines: text.lines, bitmapBytes: handed.bitmapBytes, bitmaps,
                      readable: handed.readable}, [out.buffer, ...handed.transfer]);
    if (bitmaps.length > 0) waiting = [];
  };
  const postWhenDue = () => {
    const last = waiting[waiting.length - 1];
    const bytes = last && !last.item.segment ? last.item.offset + last.item.length : 0;
    if (bytes >= kBatchBytes || waiting.length >= kBatchItems || text.length >= kBatchBytes ||
        Date.now() - lastPost >= kBatchEveryMs) {
      post();
    }
  };
  // The run ends here: the text always goes to the page, and the closed
  // bitmaps that fit after it.
  const stop = (passed) => {
    if (writing) store.drop();
    writing = null;
    let from = less(budget.kept, waiting.reduce((total, entry) => sum(total, entry.cost), {memory: 0, disk: 0}));
    const fit = [];
    for (const entry of waiting) {
      if (budget.passedBy(entry.cost, from)) break;
      from = sum(from, entry.cost);
      fit.push(entry);
    }
    post(fit, true);
    self.postMessage({type: 'overBudget', budget: budget.limits[passed], store: passed});
    throw kStopped;
  };
  const check = (cost) => {
    const passed = budget.passedBy(cost);
    if (passed) stop(passed);
  };
  // What the page is told of a closed bitmap, from its header.
  const describe = (bitmap, place, header) => {
    const view = new DataView(header.buffer, header.byteOffset, header.byteLength);
    const whole = bitmap.length >= kPixelRowsAt;
    return {
      name: bitmap.name,
      segment: place.segment,
      offset: place.offset,
      length: bitmap.length,
      complete: whole && view.getUint32(kFileSizeAt, true) === bitmap.length,
      width: whole ? view.getInt32(kWidthAt, true) : 0,
      height: whole ? Math.abs(view.getInt32(kHeightAt, true)) : 0,
    };
  };
  const headerOf = (bitmap) => {
    const header = new Uint8Array(kHeightAt + 4);
    return header.subarray(0, store.read(bitmap, header, 0, header.length, 0));
  };

  return {
    volume: {
      name: kVolumeName,
      size: source.size,
      read: (buffer, offset, length, position) => source.read(buffer, offset, length, position),
    },
    output(bytes) {
      text.add(bytes);
      const cost = {memory: bytes.length, disk: 0};
      const passed = budget.passedBy(cost);
      budget.keep(cost);
      if (passed) stop(passed);
      postWhenDue();
    },
    create(name) {
      if (writing) return null;
      writing = store.begin(name);
      return writing;
    },
    write(bitmap, bytes, position) {
      check(store.cost(Math.max(bitmap.length, position + bytes.length)));
      return store.write(bitmap, bytes, position);
    },
    read: (bitmap, buffer, offset, length, position) => store.read(bitmap, buffer, offset, length, position),
    length: (bitmap) => bitmap.length,
    close(bitmap) {
      const cost = store.cost(bitmap.length);
      check(cost);
      const header = headerOf(bitmap);
      const item = describe(bitmap, store.end(bitmap), header);
      writing = null;
      budget.keep(cost);
      waiting.push({item, cost});
      postWhenDue();
    },
    // The rest: the bitmap still open (one left open by a failure) as it
    // is, then the text and the bitmaps, the last of them.
    finish() {
      if (writing) this.close(writing);
      post(waiting, true);
    },
  };
}

// ---- one run -----------------------------------------------------------------

// The volume's bytes handed over by the page, when this worker asked for them.
let bytesArrived = null;

async function runOnce({volume: volumeFile, budget: memoryBudget, disk}) {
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
  // The folder on disk is opened while the module is instantiated.
  const onDisk = disk ? openDisk(disk.folder, source.size) : Promise.resolve({refused: ''});
  // The OS layer reads the folder at the program's first request; it is
  // filled in once the store is known.
  const folder = {};
  const program = await CeldumpModule({
    // The name the failure report gives the module, as the Linux program's.
    thisProgram: 'celdump',
    celdumpFolder: folder,
    // The program writes nothing to standard error; the runtime's own words
    // (an abort) go to the console.
    printErr: (text) => console.warn(text),
  });
  const {store, refused} = await onDisk;
  const limits = {memory: memoryBudget, disk: store ? disk.budget : Infinity};
  Object.assign(folder, makeFolder(source, store || memoryStore(), makeBudget(limits)));
  // Sent once the module is ready: the page times the start of a run by it.
  self.postMessage({type: 'started', volumeSize: source.size, source: kind, store: store ? 'disk' : 'memory',
                    diskRefused: refused || ''});

  const started = performance.now();
  let status;
  try {
    status = program.callMain([]);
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
    runOnce(message).catch((error) => {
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
