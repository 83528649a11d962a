// The file requests of the WebAssembly programs run by node (an emscripten
// JS library, linked with --js-library beside os_wasm.cpp and os_wasm.js):
// each one of node's own calls on the process's real descriptors, the
// position of each file kept here, as the POSIX layer's descriptors keep it
// (os_posix.cpp, whose rules these follow call for call).
//
// Each answers as os_wasm.cpp says: 0, 1 (node refused it: its errno name in
// celdumpNode.refusal), or minus the Windows code decided here.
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
    refusal: '',
    // O_PATH on Linux (the same number on every architecture node runs on)
    // with /proc mounted: a descriptor that names a file without opening it
    // for reading or writing. 0 elsewhere; null until first needed.
    pathOnly: null,

    setUp: function() {
      if (!celdumpNode.fs) {
        celdumpNode.fs = require('fs');
        celdumpNode.positions = new Map();
      }
      return celdumpNode.fs;
    },
    flags: function(...names) {
      const constants = celdumpNode.fs.constants;
      return names.reduce((flags, name) => flags | (constants[name] || 0), 0);
    },
    refused: function(error) {
      celdumpNode.refusal = error && typeof error.code === 'string' ? error.code : '';
      return 1;
    },
    // Windows tells a missing file (2) from a missing directory on its path
    // (3); node says ENOENT for both.
    missing: function(path) {
      const slash = path.lastIndexOf(0x2f);
      if (slash <= 0) return -2;
      try {
        celdumpNode.fs.statSync(path.subarray(0, slash));
        return -2;
      } catch {
        return -3;
      }
    },
    failure: function(error, path) {
      return error.code === 'ENOENT' ? celdumpNode.missing(path) : celdumpNode.refused(error);
    },
    // A file with no write permission bits is read-only for every user,
    // root included, as a read-only file is on Windows.
    readOnly: function(status) {
      return (Number(status.mode) & 0o222) === 0;
    },
    sameFile: function(a, b) {
      return a.dev === b.dev && a.ino === b.ino;
    },
    lower: function(byte) {
      return byte >= 0x41 && byte <= 0x5a ? byte + 0x20 : byte;
    },
    // Windows matches file names regardless of case. When no file bears
    // exactly the plain name `path` (no directory part), the one entry of
    // the working directory whose name equals it in any ASCII case stands
    // for it: that entry's name. None, two or more of them, or an entry of
    // exactly that name (which wins, even when it cannot be opened): null.
    // Only the directory is read; no request is made on any file in it.
    caseVariant: function(path) {
      if (path.includes(0x2f)) return null;
      let entries;
      try {
        entries = celdumpNode.fs.readdirSync('.', {encoding: 'buffer'});
      } catch {
        return null;
      }
      let found = null;
      let count = 0;
      for (const entry of entries) {
        if (entry.length !== path.length) continue;
        let same = true;
        for (let i = 0; same && i < path.length; ++i) {
          same = celdumpNode.lower(entry[i]) === celdumpNode.lower(path[i]);
        }
        if (!same) continue;
        if (entry.equals(path)) return null;
        if (++count === 1) found = entry;
      }
      return count === 1 ? found : null;
    },
    opened: function(fd) {
      celdumpNode.positions.set(fd, 0);
      return {fd};
    },

    openExisting: function(path) {
      const fs = celdumpNode.fs;
      const access = celdumpNode.flags('O_RDWR', 'O_NOCTTY');
      let fd;
      try {
        fd = fs.openSync(path, access);
      } catch (error) {
        if (error.code !== 'ENOENT') return celdumpNode.refused(error);
        // The file is looked for as Windows matches names.
        const variant = celdumpNode.caseVariant(path);
        if (!variant) return celdumpNode.missing(path);
        try {
          fd = fs.openSync(variant, access);
        } catch (again) {
          return celdumpNode.failure(again, variant);
        }
      }
      let status = null;
      try {
        status = fs.fstatSync(fd);
      } catch {
        status = null;
      }
      if (status && celdumpNode.readOnly(status)) {
        fs.closeSync(fd);
        return -5;
      }
      return celdumpNode.opened(fd);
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
    // The mount of the folder that holds `path`; 0 when it is not told.
    folderMount: function(path) {
      const slash = path.lastIndexOf(0x2f);
      const folder = slash < 0 ? '.' : path.subarray(0, Math.max(slash, 1));
      let fd;
      try {
        fd = celdumpNode.fs.openSync(folder, celdumpNode.pathOnly | celdumpNode.flags('O_DIRECTORY'));
      } catch {
        return 0;
      }
      const mount = celdumpNode.mountOf(fd);
      celdumpNode.fs.closeSync(fd);
      return mount;
    },
    // The answer to a name that exists, looked at as `looked` and then
    // opened as `fd`: 0 when the create may empty it, otherwise why not.
    // Only a regular file of one link, the one that was looked at, reached
    // through its folder's own mount (not a file mounted over the name), that
    // is not the file open as `apart`, is emptied.
    replaceCode: function(fd, path, looked, apart) {
      const fs = celdumpNode.fs;
      let status;
      try {
        status = fs.fstatSync(fd, {bigint: true});
      } catch (error) {
        return celdumpNode.refused(error);
      }
      if (celdumpNode.readOnly(status)) return -5;
      if (!status.isFile() || status.nlink !== BigInt(1) || !celdumpNode.sameFile(status, looked)) return -5;
      const mount = celdumpNode.mountOf(fd);
      if (mount !== 0) {
        const folder = celdumpNode.folderMount(path);
        if (folder !== 0 && folder !== mount) return -5;
      }
      if (apart >= 0) {
        let other;
        try {
          other = fs.fstatSync(apart, {bigint: true});
        } catch (error) {
          return celdumpNode.refused(error);
        }
        if (celdumpNode.sameFile(other, status)) return -5;
      }
      return 0;
    },
    // Opens the existing `path` to be judged, without following a symbolic
    // link and without waiting for a peer. On Linux the descriptor only
    // names the file (O_PATH): no FIFO, device or socket that took the name
    // meanwhile is opened for reading or writing, and nothing is read or
    // written through it. Elsewhere it is opened for reading and writing
    // (O_NOFOLLOW, O_NONBLOCK), as node allows no narrower open there.
    openToJudge: function(path) {
      const nofollow = celdumpNode.flags('O_NOFOLLOW');
      if (celdumpNode.pathOnly === null) {
        // /proc/self/fd is what the judged file is opened again through.
        celdumpNode.pathOnly = process.platform === 'linux' && celdumpNode.fs.existsSync('/proc/self/fd') ? 0x200000 : 0;
      }
      if (celdumpNode.pathOnly) return celdumpNode.fs.openSync(path, celdumpNode.pathOnly | nofollow);
      return celdumpNode.fs.openSync(path, nofollow | celdumpNode.flags('O_RDWR', 'O_NOCTTY', 'O_NONBLOCK'));
    },
    // The judged file opened for reading and writing through the descriptor
    // that names it, never through its name again; `judged` when it is
    // already open so.
    openJudged: function(judged, looked) {
      if (!celdumpNode.pathOnly) return judged;
      const fs = celdumpNode.fs;
      const fd = fs.openSync('/proc/self/fd/' + judged, celdumpNode.flags('O_RDWR', 'O_NOCTTY'));
      let status = null;
      try {
        status = fs.fstatSync(fd, {bigint: true});
      } catch {
        status = null;
      }
      if (!status || !celdumpNode.sameFile(status, looked)) {
        fs.closeSync(fd);
        const error = new Error('not the file judged');
        error.code = 'ENOENT';
        throw error;
      }
      return fd;
    },

    // The file is made under its exact name: one whose name differs only in
    // case is left alone (Windows would empty it and write into it).
    createAlways: function(path, apart) {
      const fs = celdumpNode.fs;
      // A new file needs no further look. The exclusive create does not
      // follow a symbolic link, not even one that leads nowhere: it meets
      // the name.
      try {
        return celdumpNode.opened(fs.openSync(path,
                                              celdumpNode.flags('O_RDWR', 'O_NOCTTY', 'O_CREAT', 'O_EXCL'), 0o666));
      } catch (error) {
        if (error.code !== 'EEXIST') return celdumpNode.failure(error, path);
      }
      // The name exists. What stands there is looked at first, without
      // following a symbolic link: anything but a regular file is refused
      // without being opened.
      let looked;
      try {
        looked = fs.lstatSync(path, {bigint: true});
      } catch (error) {
        // Gone since the create met it: it is not judged.
        return error.code === 'ENOENT' ? -5 : celdumpNode.refused(error);
      }
      if (!looked.isFile()) return -5;
      let judged;
      try {
        judged = celdumpNode.openToJudge(path);
      } catch (error) {
        // ELOOP: the name is a symbolic link. ENXIO: a socket, or a device
        // with nothing behind it. ENOENT: gone. (A folder is refused with
        // EISDIR, 5.)
        if (error.code === 'ELOOP' || error.code === 'ENXIO' || error.code === 'ENOENT') return -5;
        return celdumpNode.failure(error, path);
      }
      let answer = celdumpNode.replaceCode(judged, path, looked, apart);
      let fd = -1;
      if (answer === 0) {
        try {
          fd = celdumpNode.openJudged(judged, looked);
        } catch (error) {
          answer = error.code === 'ENOENT' ? -5 : celdumpNode.refused(error);
        }
      }
      if (answer === 0) {
        try {
          fs.ftruncateSync(fd, 0);
        } catch (error) {
          answer = celdumpNode.refused(error);
        }
      }
      if (fd !== judged) fs.closeSync(judged);
      if (answer !== 0) {
        if (fd >= 0) fs.closeSync(fd);
        return answer;
      }
      return celdumpNode.opened(fd);
    },
  },

  celdump_host_open__deps: ['$celdumpNode', '$celdumpText'],
  celdump_host_open__sig: 'iiiii',
  celdump_host_open: function(name, createAlways, apart, handle) {
    celdumpNode.setUp();
    // The name's bytes as they are: node takes a Buffer as a path.
    const path = Buffer.from(celdumpText.bytesAt(name).buffer);
    const result = createAlways ? celdumpNode.createAlways(path, apart) : celdumpNode.openExisting(path);
    if (typeof result === 'number') return result;
    HEAP32[handle >> 2] = result.fd;
    return 0;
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
