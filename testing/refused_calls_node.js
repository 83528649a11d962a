// The kinds of call of testing/refused_calls.h, refused under node: node
// makes calls of its own on descriptors of its own (its event loop, its
// threads), which a seccomp filter cannot tell from the program's, so the
// program's calls are refused here instead, in node's fs module, which the
// WebAssembly program's layer calls (fileio/os_wasm_node.js). A preload:
//
//   CELDUMP_REFUSED=KIND:ERRNO node --require refused_calls_node.js celdump.js
//
// KIND as refused::CallName names it, ERRNO the refusal's name (node's error
// code, "EIO"). Each kind as refused_calls.h tells it:
//   write                    a write on a descriptor of 3 or above
//   field-read               a read of fewer than 16 bytes on one of 3 or above
//   close-after-the-volume   a close of a file opened under a bitmap's name
//                            (the descriptor is closed first: it is gone after
//                            a refused close)
//   open-for-update-no-wait  an open for reading and writing that does not wait
'use strict';

const fs = require('fs');

const [kind, code] = (process.env.CELDUMP_REFUSED || '').split(':');
const refusal = () => Object.assign(new Error(`refused by the test: ${code}`), {code});
const {O_RDWR, O_NONBLOCK} = fs.constants;
// The access mode's bits (read, write, both), which fs.constants does not name.
const kAccessMode = 3;

// Each kind: the call it wraps, and whether the call with these arguments is
// refused.
const kKinds = {
  'write': ['writeSync', (fd) => fd >= 3],
  'field-read': ['readSync', (fd, buffer, offset, length) => fd >= 3 && length < 16],
  'close-after-the-volume': ['closeSync', (fd) => bitmaps.delete(fd)],
  'open-for-update-no-wait': ['openSync', (path, flags) =>
    typeof flags === 'number' && (flags & (kAccessMode | O_NONBLOCK)) === (O_RDWR | O_NONBLOCK)],
};

// The descriptors opened under a bitmap's name.
const bitmaps = new Set();

if (!(kind in kKinds) || !code) {
  throw new Error(`refused_calls_node: CELDUMP_REFUSED=${process.env.CELDUMP_REFUSED} is not KIND:ERRNO`);
}
const open = fs.openSync;
fs.openSync = function(path, ...rest) {
  const fd = open.call(this, path, ...rest);
  if (String(path).endsWith('.bmp')) bitmaps.add(fd);
  return fd;
};
const [call, refuses] = kKinds[kind];
const original = fs[call];
fs[call] = function(...args) {
  if (!refuses(...args)) return original.apply(this, args);
  if (call === 'closeSync') original.apply(this, args);
  throw refusal();
};
