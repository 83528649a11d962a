// The file requests of the page's WebAssembly program (an emscripten JS
// library, linked with --js-library beside os_wasm.cpp and os_wasm.js): the
// folder the program runs in, its names and open files kept here, with the
// rules of the POSIX layer (os_posix.cpp) for what it holds, the volume and
// the bitmaps.
//
// The worker that starts the program (web/worker.js) hands it the folder's
// contents as the option celdumpFolder; this layer knows names, handles and
// positions, the folder the bytes:
//   volume: {name, size, read(buffer, offset, length, position)}, the
//       chosen file: `read` copies up to `length` bytes from `position` into
//       `buffer` at `offset` and gives how many it copied;
//   output(bytes): what the program writes to standard output (a view of
//       the module's memory, to be copied);
//   create(name): a new, empty bitmap (an object of the folder's own), or
//       null while another is open (the program writes one at a time);
//   write(bitmap, bytes, position): the count written, fewer when the
//       folder's store is full, or -1 when the store refused the write;
//   read(bitmap, buffer, offset, length, position): as the volume's read;
//   length(bitmap); close(bitmap): the program closed it.
// The folder may end the run in output, create, write or close by throwing;
// that passes through the program untouched.
//
// Each request answers as os_wasm.cpp says: 0, 1 (refused: its errno name in
// celdumpPage.refusal), or minus the Windows code decided here. A handle the
// open makes goes back through the module's memory, never as the answer.
/* global mergeInto, LibraryManager, Module, HEAPU8, HEAP32, HEAPU32, celdumpPage, celdumpText */
'use strict';

mergeInto(LibraryManager.library, {
  $celdumpPage__deps: ['$celdumpText'],
  $celdumpPage: {
    folder: null,
    // What the folder holds, by name: 'volume', or 'bitmap' (one the
    // program made; its bytes are the folder's once it is closed).
    names: null,
    // The open files, by handle: {volume: true} or {bitmap: the folder's
    // bitmap}, each with its position.
    files: null,
    nextHandle: 3,
    refusal: '',

    setUp: function() {
      if (!celdumpPage.folder) {
        celdumpPage.folder = Module['celdumpFolder'];
        celdumpPage.names = new Map([[celdumpPage.folder.volume.name, 'volume']]);
        celdumpPage.files = new Map();
      }
      return celdumpPage.folder;
    },
    refused: function(name) {
      celdumpPage.refusal = name;
      return 1;
    },
    // A name as the bytes the program gave, one character each.
    nameAt: function(at) {
      let name = '';
      for (let end = at; HEAPU8[end] !== 0; ++end) name += String.fromCharCode(HEAPU8[end]);
      return name;
    },
    lower: function(name) {
      return name.replace(/[A-Z]/g, (letter) => letter.toLowerCase());
    },
    // The folder has no folders in it: a name with a directory part is a
    // missing path (a leading slash names a missing file at the top).
    missing: function(name) {
      return name.lastIndexOf('/') > 0 ? -3 : -2;
    },
    // `file` open under a new handle, put at `handleAt` in the module's
    // memory; the answer is 0.
    opened: function(file, handleAt) {
      file.position = 0;
      const handle = celdumpPage.nextHandle++;
      celdumpPage.files.set(handle, file);
      HEAP32[handleAt >> 2] = handle;
      return 0;
    },

    // The name as Windows matches names: exactly, or else the one name of
    // the folder that equals it in any ASCII case. The volume is opened for
    // reading (a write is refused as an I/O error); a bitmap's bytes are the
    // page's once it is written, so it is not opened again.
    openExisting: function(name, handleAt) {
      let kind = celdumpPage.names.get(name);
      if (kind === undefined && !name.includes('/')) {
        const variants = [...celdumpPage.names.keys()].filter(
            (candidate) => celdumpPage.lower(candidate) === celdumpPage.lower(name));
        if (variants.length === 1) kind = celdumpPage.names.get(variants[0]);
      }
      if (kind === undefined) return celdumpPage.missing(name);
      if (kind !== 'volume') return -5;
      return celdumpPage.opened({volume: true}, handleAt);
    },
    // Under its exact name only. The volume's name is refused (the volume is
    // never written), whether or not it is the file kept apart; a bitmap's
    // name, a plain file of its own, is emptied: a new bitmap of that name.
    createAlways: function(name, handleAt) {
      if (name.includes('/')) return celdumpPage.missing(name);
      if (celdumpPage.names.get(name) === 'volume') return -5;
      const bitmap = celdumpPage.folder.create(name);
      if (!bitmap) return celdumpPage.refused('EMFILE');
      celdumpPage.names.set(name, 'bitmap');
      return celdumpPage.opened({bitmap}, handleAt);
    },
  },

  celdump_host_open__deps: ['$celdumpPage'],
  celdump_host_open__sig: 'iiiii',
  celdump_host_open: function(name, createAlways, apart, handle) {
    celdumpPage.setUp();
    const text = celdumpPage.nameAt(name);
    return createAlways ? celdumpPage.createAlways(text, handle) : celdumpPage.openExisting(text, handle);
  },

  celdump_host_seek__deps: ['$celdumpPage'],
  celdump_host_seek__sig: 'iii',
  celdump_host_seek: function(handle, position) {
    celdumpPage.setUp();
    const file = celdumpPage.files.get(handle);
    if (!file) return celdumpPage.refused('EBADF');
    if (position < 0) return celdumpPage.refused('EINVAL');
    file.position = position;
    return 0;
  },

  celdump_host_position__deps: ['$celdumpPage'],
  celdump_host_position__sig: 'iii',
  celdump_host_position: function(handle, position) {
    celdumpPage.setUp();
    const file = celdumpPage.files.get(handle);
    if (!file) return celdumpPage.refused('EBADF');
    HEAP32[position >> 2] = file.position | 0;
    return 0;
  },

  celdump_host_length__deps: ['$celdumpPage'],
  celdump_host_length__sig: 'iii',
  celdump_host_length: function(handle, halves) {
    const folder = celdumpPage.setUp();
    const file = celdumpPage.files.get(handle);
    if (!file) return celdumpPage.refused('EBADF');
    const size = file.volume ? folder.volume.size : folder.length(file.bitmap);
    HEAPU32[halves >> 2] = size >>> 0;
    HEAPU32[(halves >> 2) + 1] = Math.floor(size / 0x100000000);
    return 0;
  },

  celdump_host_read__deps: ['$celdumpPage'],
  celdump_host_read__sig: 'iiiii',
  celdump_host_read: function(handle, destination, count, done) {
    const folder = celdumpPage.setUp();
    const file = celdumpPage.files.get(handle);
    if (!file) return celdumpPage.refused('EBADF');
    const got = file.volume ? folder.volume.read(HEAPU8, destination, count, file.position) :
                              folder.read(file.bitmap, HEAPU8, destination, count, file.position);
    file.position += got;
    HEAP32[done >> 2] = got;
    return 0;
  },

  celdump_host_write__deps: ['$celdumpPage'],
  celdump_host_write__sig: 'iiiii',
  celdump_host_write: function(handle, source, count, done) {
    const folder = celdumpPage.setUp();
    const data = HEAPU8.subarray(source, source + count);
    let written = count;
    if (handle === 1) {
      folder.output(data);
    } else {
      const file = celdumpPage.files.get(handle);
      if (!file) return celdumpPage.refused('EBADF');
      if (file.volume) return celdumpPage.refused('EIO');
      written = folder.write(file.bitmap, data, file.position);
      if (written < 0) return celdumpPage.refused('EIO');
      file.position += written;
    }
    HEAP32[done >> 2] = written;
    return 0;
  },

  celdump_host_close__deps: ['$celdumpPage'],
  celdump_host_close__sig: 'ii',
  celdump_host_close: function(handle) {
    const folder = celdumpPage.setUp();
    const file = celdumpPage.files.get(handle);
    if (!file) return celdumpPage.refused('EBADF');
    celdumpPage.files.delete(handle);
    if (file.bitmap) folder.close(file.bitmap);
    return 0;
  },

  // What the page shows of standard output; never a terminal.
  celdump_host_std_output__sig: 'i',
  celdump_host_std_output: function() {
    return 1;
  },

  celdump_host_refusal__deps: ['$celdumpPage', '$celdumpText'],
  celdump_host_refusal__sig: 'vii',
  celdump_host_refusal: function(text, capacity) {
    celdumpText.put(celdumpPage.refusal, text, capacity);
  },
});
