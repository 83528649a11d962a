// The origin's private file system as the page's worker uses it, in memory,
// for the worker run under node (worker_under_node.mjs): directories and
// files by name, a file's synchronous access handle, and Files taken of it,
// with the two behaviours the engines show:
//   files: 'snapshot'  a File taken of a file cannot be read once the file
//                      has changed (Chromium: NotReadableError)
//          'live'      a File reads what the file holds when it is read, up
//                      to its size when taken (Firefox)
//   full:  'throws'    a write past the quota is refused (Chromium:
//                      QuotaExceededError)
//          'short'     a write past the quota writes what fits and says so
//                      (Firefox: it gives the count written)
// `quota` is the most bytes all files together may hold. Blob-likes here
// are read by FileReaderSync (fakeFileReaderSync) as the worker reads them.

class FakeError extends Error {
  constructor(name, message) {
    super(message);
    this.name = name;
  }
}

// A piece of `source`, a function giving the bytes from `start` to `end`
// when read (or throwing).
function blobLike(size, source, start = 0) {
  return {
    size,
    slice(from = 0, to = size) {
      const begin = Math.min(size, Math.max(0, from));
      const end = Math.min(size, Math.max(begin, to));
      return blobLike(end - begin, source, start + begin);
    },
    readSync: () => source(start, start + size),
    arrayBuffer: async () => source(start, start + size),
  };
}

// FileReaderSync over the Blob-likes of this module and of volumeFile.
export class fakeFileReaderSync {
  readAsArrayBuffer(blob) {
    return blob.readSync();
  }
}

// A File-like of the file at `path` on this machine's disk, read with node's
// own calls (a volume larger than node could hold, sparse on disk).
export function volumeFile(fs, path) {
  const size = fs.statSync(path).size;
  return blobLike(size, (start, end) => {
    const bytes = Buffer.alloc(end - start);
    const descriptor = fs.openSync(path, 'r');
    try {
      fs.readSync(descriptor, bytes, 0, bytes.length, start);
    } finally {
      fs.closeSync(descriptor);
    }
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
  });
}

export function fakePrivateFiles({files = 'snapshot', full = 'throws', quota = Infinity} = {}) {
  let used = 0;
  const makeFile = () => {
    const file = {bytes: new Uint8Array(0), length: 0, version: 0, locked: false};
    const grow = (end) => {
      if (end <= file.bytes.length) return;
      const larger = new Uint8Array(Math.max(end, 2 * file.bytes.length));
      larger.set(file.bytes.subarray(0, file.length));
      file.bytes = larger;
    };
    const handle = {
      file,
      getFile: async () => handle.takeFile(),
      // The File as getFile gives it, at once.
      takeFile() {
        const version = file.version;
        const size = file.length;
        return blobLike(size, (start, end) => {
          if (files === 'snapshot' && file.version !== version) {
            throw new FakeError('NotReadableError', 'the file changed after the File was taken');
          }
          return file.bytes.slice(start, Math.min(end, file.length)).buffer;
        });
      },
      async createSyncAccessHandle() {
        if (file.locked) throw new FakeError('NoModificationAllowedError', 'the file is open');
        file.locked = true;
        let open = true;
        const check = () => {
          if (!open) throw new FakeError('InvalidStateError', 'the handle is closed');
        };
        return {
          write(bytes, {at = 0} = {}) {
            check();
            const end = at + bytes.length;
            let count = bytes.length;
            const more = Math.max(0, end - file.length);
            if (used + more > quota) {
              if (full === 'throws') throw new FakeError('QuotaExceededError', 'no space available');
              count = Math.max(0, Math.min(bytes.length, quota - used - Math.max(0, at - file.length)));
            }
            if (count === 0) return 0;
            grow(at + count);
            file.bytes.set(bytes.subarray(0, count), at);
            used += Math.max(0, at + count - file.length);
            file.length = Math.max(file.length, at + count);
            ++file.version;
            return count;
          },
          read(into, {at = 0} = {}) {
            check();
            const end = Math.min(file.length, at + into.length);
            if (end <= at) return 0;
            into.set(file.bytes.subarray(at, end));
            return end - at;
          },
          // Longer or shorter; longer as far as the quota lets it (the
          // engines refuse it with an error of their own names).
          truncate(size) {
            check();
            if (used + size - file.length > quota) {
              throw new FakeError(full === 'throws' ? 'QuotaExceededError' : 'NS_ERROR_FILE_NO_DEVICE_SPACE', '');
            }
            grow(size);
            file.bytes.fill(0, file.length, size);
            used += size - file.length;
            file.length = size;
            ++file.version;
          },
          getSize: () => file.length,
          flush: () => check(),
          close() {
            open = false;
            file.locked = false;
          },
        };
      },
    };
    return handle;
  };
  const makeDirectory = () => {
    const entries = new Map();
    const directory = {
      entries,
      async getDirectoryHandle(name, {create = false} = {}) {
        if (!entries.has(name)) {
          if (!create) throw new FakeError('NotFoundError', `no folder ${name}`);
          entries.set(name, makeDirectory());
        }
        return entries.get(name);
      },
      async getFileHandle(name, {create = false} = {}) {
        if (!entries.has(name)) {
          if (!create) throw new FakeError('NotFoundError', `no file ${name}`);
          entries.set(name, makeFile());
        }
        return entries.get(name);
      },
    };
    return directory;
  };
  const root = makeDirectory();
  return {
    root,
    storage: {getDirectory: async () => root},
    // The handle of the file at `names` (folder, ..., file), as the page
    // would ask for it.
    async handleOf(...names) {
      let directory = root;
      for (const name of names.slice(0, -1)) directory = await directory.getDirectoryHandle(name);
      return directory.getFileHandle(names[names.length - 1]);
    },
    used: () => used,
  };
}
