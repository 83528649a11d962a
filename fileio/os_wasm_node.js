// The file requests of the WebAssembly programs run by node (an emscripten
// JS library, linked with --js-library beside os_wasm.cpp and os_wasm.js):
// each one of node's own calls on the process's real descriptors, the
// position of each file kept here, as the POSIX layer's descriptors keep it.
//
// Two kinds of call. The requests on an open file answer as os_wasm_host.h
// says: 0, 1 (node refused it: its errno name in celdumpNode.refusal), or
// minus a Windows code. The calls the open of a name makes (os_wasm_node.cpp:
// the POSIX layer's open, os_posix.cpp, judges every name itself) answer as
// system calls do: a descriptor or 0, or -1 when node refused, its errno
// name in celdumpNode.refusal.
/* global mergeInto, LibraryManager, HEAPU8, HEAP32, HEAPU32, require, process, Buffer,
   celdumpNode, celdumpText */
'use strict';

mergeInto(LibraryManager.library, {
  $celdumpNode__deps: ['$celdumpText'],
  $celdumpNode: {
    fs: null,
    // The position of each file the layer opened, by descriptor. Standard
    // output has none: it is written where its descriptor stands.
    positions: null,
    // The names of each listing of the working directory still read, by its
    // number.
    listings: null,
    nextListing: 0,
    refusal: '',
    // Whether node runs on Linux, where a descriptor can name a file without
    // opening it for reading or writing (O_PATH, which node's fs.constants
    // does not list: the same number on every architecture node runs on).
    onLinux: false,
    kPathOnly: 0x200000,

    setUp: function() {
      if (!celdumpNode.fs) {
        celdumpNode.fs = require('fs');
        celdumpNode.positions = new Map();
        celdumpNode.listings = new Map();
        celdumpNode.onLinux = process.platform === 'linux';
      }
      return celdumpNode.fs;
    },
    flags: function(...names) {
      const constants = celdumpNode.fs.constants;
      return names.reduce((flags, name) => flags | (constants[name] || 0), 0);
    },
    // For update, never becoming the controlling terminal (node opens every
    // file so that a program started later does not inherit it).
    update: function(...more) {
      return celdumpNode.flags('O_RDWR', 'O_NOCTTY', ...more);
    },
    refused: function(error) {
      celdumpNode.refusal = error && typeof error.code === 'string' ? error.code : '';
      return 1;
    },
    // The zero-terminated name at `at`, as its bytes: node takes a Buffer as
    // a path.
    pathAt: function(at) {
      return Buffer.from(celdumpText.bytesAt(at).buffer);
    },
    // `open()` as a system call answers: the descriptor, its position 0, or
    // -1 with the refusal kept.
    open: function(open) {
      let fd;
      try {
        fd = open();
      } catch (error) {
        celdumpNode.refused(error);
        return -1;
      }
      celdumpNode.positions.set(fd, 0);
      return fd;
    },
    // `call()` as a system call that answers nothing else answers: 0, or -1
    // with the refusal kept.
    done: function(call) {
      try {
        call();
        return 0;
      } catch (error) {
        celdumpNode.refused(error);
        return -1;
      }
    },
    // The mount a descriptor's file was reached through, as /proc tells it;
    // 0 when it does not.
    mountOf: function(fd) {
      try {
        const info = celdumpNode.fs.readFileSync('/proc/self/fdinfo/' + fd, 'latin1');
        const match = /\bmnt_id:\s*(\d+)/.exec(info);
        return match ? Number(match[1]) : 0;
      } catch {
        return 0;
      }
    },
  },

  celdump_host_open_name__deps: ['$celdumpNode'],
  celdump_host_open_name__sig: 'iii',
  celdump_host_open_name: function(name, create) {
    const fs = celdumpNode.setUp();
    const path = celdumpNode.pathAt(name);
    if (!create) return celdumpNode.open(() => fs.openSync(path, celdumpNode.update()));
    return celdumpNode.open(() => fs.openSync(path, celdumpNode.update('O_CREAT', 'O_EXCL'), 0o666));
  },

  celdump_host_truncate__deps: ['$celdumpNode'],
  celdump_host_truncate__sig: 'ii',
  celdump_host_truncate: function(fd) {
    const fs = celdumpNode.setUp();
    return celdumpNode.done(() => fs.ftruncateSync(fd, 0));
  },

  celdump_host_exists__deps: ['$celdumpNode'],
  celdump_host_exists__sig: 'ii',
  celdump_host_exists: function(path) {
    const fs = celdumpNode.setUp();
    return celdumpNode.done(() => fs.statSync(celdumpNode.pathAt(path)));
  },

  // The working directory's names, read at once (one open, its entries, one
  // close) and handed out one by one.
  celdump_host_listing_open__deps: ['$celdumpNode'],
  celdump_host_listing_open__sig: 'i',
  celdump_host_listing_open: function() {
    const fs = celdumpNode.setUp();
    let names;
    try {
      names = fs.readdirSync('.', {encoding: 'buffer'});
    } catch (error) {
      celdumpNode.refused(error);
      return -1;
    }
    const listing = celdumpNode.nextListing++;
    celdumpNode.listings.set(listing, names.reverse());
    return listing;
  },

  celdump_host_listing_next__deps: ['$celdumpNode', '$celdumpText'],
  celdump_host_listing_next__sig: 'iiii',
  celdump_host_listing_next: function(listing, text, capacity) {
    const names = celdumpNode.listings.get(listing);
    if (!names || names.length === 0) return 0;
    celdumpText.put(names.pop(), text, capacity);
    return 1;
  },

  celdump_host_listing_close__deps: ['$celdumpNode'],
  celdump_host_listing_close__sig: 'vi',
  celdump_host_listing_close: function(listing) {
    celdumpNode.listings.delete(listing);
  },

  celdump_host_status__deps: ['$celdumpNode'],
  celdump_host_status__sig: 'iii',
  celdump_host_status: function(fd, fields) {
    const fs = celdumpNode.setUp();
    let status;
    try {
      status = fs.fstatSync(fd, {bigint: true});
    } catch (error) {
      celdumpNode.refused(error);
      return -1;
    }
    const values = [status.dev, status.ino, status.mode, status.nlink, status.size];
    const halves = [2, 2, 1, 1, 2];
    let at = fields >> 2;
    values.forEach((value, i) => {
      for (let half = 0; half < halves[i]; ++half) {
        HEAPU32[at++] = Number(BigInt.asUintN(32, value >> BigInt(32 * half)));
      }
    });
    return 0;
  },

  celdump_host_mount__deps: ['$celdumpNode'],
  celdump_host_mount__sig: 'ii',
  celdump_host_mount: function(fd) {
    celdumpNode.setUp();
    return celdumpNode.mountOf(fd);
  },

  // The folder opened as a name only where node runs on Linux, for what
  // /proc tells of it.
  celdump_host_folder_mount__deps: ['$celdumpNode'],
  celdump_host_folder_mount__sig: 'ii',
  celdump_host_folder_mount: function(path) {
    const fs = celdumpNode.setUp();
    const pathOnly = celdumpNode.onLinux ? celdumpNode.kPathOnly : 0;
    let fd;
    try {
      fd = fs.openSync(celdumpNode.pathAt(path), pathOnly | celdumpNode.flags('O_DIRECTORY'));
    } catch {
      return 0;
    }
    const mount = celdumpNode.mountOf(fd);
    fs.closeSync(fd);
    return mount;
  },

  // What stands at the name, a symbolic link not followed. On Linux a
  // descriptor that only names it (O_PATH): no FIFO, device or socket is
  // opened for reading or writing. Elsewhere node allows no narrower open
  // than for reading: only a regular file is opened, for update, without
  // waiting for a peer, and anything else is refused unopened (ENXIO).
  celdump_host_look_at_name__deps: ['$celdumpNode'],
  celdump_host_look_at_name__sig: 'ii',
  celdump_host_look_at_name: function(name) {
    const fs = celdumpNode.setUp();
    const path = celdumpNode.pathAt(name);
    const nofollow = celdumpNode.flags('O_NOFOLLOW');
    if (celdumpNode.onLinux) return celdumpNode.open(() => fs.openSync(path, celdumpNode.kPathOnly | nofollow));
    return celdumpNode.open(() => {
      if (!fs.lstatSync(path).isFile()) throw Object.assign(new Error('not a regular file'), {code: 'ENXIO'});
      return fs.openSync(path, celdumpNode.update('O_NONBLOCK') | nofollow);
    });
  },

  // The file looked at opened for update without waiting for a peer or for
  // a lease's holder: on Linux through /proc/self/fd, the very file whatever
  // its name leads to by now (without /proc, the name again, a link not
  // followed); elsewhere the look opened it so already.
  celdump_host_open_looked_at__deps: ['$celdumpNode'],
  celdump_host_open_looked_at__sig: 'iii',
  celdump_host_open_looked_at: function(looked, name) {
    const fs = celdumpNode.setUp();
    if (!celdumpNode.onLinux) return looked;
    const access = celdumpNode.update('O_NONBLOCK');
    const fd = celdumpNode.open(() => fs.openSync('/proc/self/fd/' + looked, access));
    if (fd >= 0 || celdumpNode.refusal !== 'ENOENT') return fd;
    return celdumpNode.open(() => fs.openSync(celdumpNode.pathAt(name), access | celdumpNode.flags('O_NOFOLLOW')));
  },

  celdump_host_seek__deps: ['$celdumpNode'],
  celdump_host_seek__sig: 'iii',
  celdump_host_seek: function(handle, position) {
    celdumpNode.setUp();
    if (!celdumpNode.positions.has(handle)) return celdumpNode.refused({code: 'EBADF'});
    if (position < 0) return celdumpNode.refused({code: 'EINVAL'});
    celdumpNode.positions.set(handle, position);
    return 0;
  },

  celdump_host_position__deps: ['$celdumpNode'],
  celdump_host_position__sig: 'iii',
  celdump_host_position: function(handle, position) {
    celdumpNode.setUp();
    if (!celdumpNode.positions.has(handle)) return celdumpNode.refused({code: 'EBADF'});
    // Past 2 GiB it reads back as a signed 32-bit number, as on Windows.
    HEAP32[position >> 2] = celdumpNode.positions.get(handle) | 0;
    return 0;
  },

  celdump_host_length__deps: ['$celdumpNode'],
  celdump_host_length__sig: 'iii',
  celdump_host_length: function(handle, halves) {
    const fs = celdumpNode.setUp();
    let size;
    try {
      size = fs.fstatSync(handle, {bigint: true}).size;
    } catch (error) {
      return celdumpNode.refused(error);
    }
    HEAPU32[halves >> 2] = Number(BigInt.asUintN(32, size));
    HEAPU32[(halves >> 2) + 1] = Number(size >> BigInt(32));
    return 0;
  },

  celdump_host_read__deps: ['$celdumpNode'],
  celdump_host_read__sig: 'iiiii',
  celdump_host_read: function(handle, destination, count, done) {
    const fs = celdumpNode.setUp();
    const position = celdumpNode.positions.get(handle);
    let got;
    try {
      got = fs.readSync(handle, HEAPU8, destination, count, position === undefined ? null : position);
    } catch (error) {
      return celdumpNode.refused(error);
    }
    if (position !== undefined) celdumpNode.positions.set(handle, position + got);
    HEAP32[done >> 2] = got;
    return 0;
  },

  celdump_host_write__deps: ['$celdumpNode'],
  celdump_host_write__sig: 'iiiii',
  celdump_host_write: function(handle, source, count, done) {
    const fs = celdumpNode.setUp();
    const position = celdumpNode.positions.get(handle);
    let put;
    try {
      put = fs.writeSync(handle, HEAPU8, source, count, position === undefined ? null : position);
    } catch (error) {
      return celdumpNode.refused(error);
    }
    if (position !== undefined) celdumpNode.positions.set(handle, position + put);
    HEAP32[done >> 2] = put;
    return 0;
  },

  celdump_host_close__deps: ['$celdumpNode'],
  celdump_host_close__sig: 'ii',
  celdump_host_close: function(handle) {
    const fs = celdumpNode.setUp();
    celdumpNode.positions.delete(handle);
    try {
      fs.closeSync(handle);
    } catch (error) {
      // The descriptor is gone after close, even when it reports an error.
      if (error.code !== 'EINTR') return celdumpNode.refused(error);
    }
    return 0;
  },

  celdump_host_std_output__deps: ['$celdumpNode'],
  celdump_host_std_output__sig: 'i',
  celdump_host_std_output: function() {
    const fs = celdumpNode.setUp();
    try {
      return fs.fstatSync(1).isCharacterDevice() ? 2 : 1;
    } catch {
      return 0;
    }
  },

  celdump_host_refusal__deps: ['$celdumpNode', '$celdumpText'],
  celdump_host_refusal__sig: 'vii',
  celdump_host_refusal: function(text, capacity) {
    celdumpText.put(celdumpNode.refusal, text, capacity);
  },
});
