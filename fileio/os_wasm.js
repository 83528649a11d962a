// The WebAssembly OS layer's part that the node program and the page share
// (an emscripten JS library, linked with --js-library beside os_wasm.cpp; the
// file requests are os_wasm_node.js's or os_wasm_page.js's).
/* global mergeInto, LibraryManager, Module, HEAPU8, thisProgram, wasmOffsetConverter, celdumpText */
'use strict';

mergeInto(LibraryManager.library, {
  // Helpers of the layer's JavaScript, for os_wasm_node.js and
  // os_wasm_page.js too.
  $celdumpText: {
    // `text` (a string of ASCII, or Uint8Array bytes) into the module's
    // memory at `at`, zero-terminated and cut to fit `capacity` bytes.
    put: function(text, at, capacity) {
      if (capacity <= 0) return;
      const bytes = typeof text === 'string' ? new globalThis.TextEncoder().encode(text) : text;
      const length = Math.min(bytes.length, capacity - 1);
      HEAPU8.set(bytes.subarray(0, length), at);
      HEAPU8[at + length] = 0;
    },
    // The zero-terminated bytes at `at`, as a copy.
    bytesAt: function(at) {
      let end = at;
      while (HEAPU8[end] !== 0) ++end;
      return HEAPU8.slice(at, end);
    },
  },

  // The file name of the program the runtime was started as (its argv[0]:
  // under node the script node runs; in the page what the worker names it).
  celdump_host_program_name__deps: ['$celdumpText'],
  celdump_host_program_name__sig: 'vii',
  celdump_host_program_name: function(text, capacity) {
    const path = typeof thisProgram === 'string' ? thisProgram : '';
    celdumpText.put(path.substring(path.lastIndexOf('/') + 1), text, capacity);
  },

  // __builtin_return_address(0), the failure report's location, is answered
  // by emscripten_return_address from a stack trace. The runtime's own takes
  // the frame two below its own, which is no place in the module when the
  // caller was reached through one of the runtime's JavaScript trampolines
  // (invoke_*: a call made where an exception may be caught); then every
  // such place reports the same number. This one counts the module's own
  // frames only, so that the answer is always the offset of a call in the
  // module's binary.
  //
  // An engine whose stack traces name no place in the module (WebKit's name
  // only the function) gets 0, and the module is marked
  // (Module.celdumpLocationUnknown) so that its host can say the location
  // cannot be known.
  emscripten_return_address__deps: [],
  emscripten_return_address: function(level) {
    const frames = new Error().stack.split('\n');
    // frames[0] is the message or this function; then come the function
    // that asks and its callers. A frame of the module names its offset in
    // the binary (wasm-function[INDEX]:0xOFFSET); engines that give the
    // offset in the function instead (wasm-function[INDEX]:OFFSET) need the
    // offset converter of the runtime (USE_OFFSET_CONVERTER).
    let seen = 0;
    for (let i = 0; i < frames.length; ++i) {
      let place = -1;
      let match = /\bwasm-function\[\d+\]:(0x[0-9a-f]+)/.exec(frames[i]);
      if (match) {
        place = +match[1];
      } else if ((match = /\bwasm-function\[(\d+)\]:(\d+)/.exec(frames[i])) &&
                 typeof wasmOffsetConverter == 'object' && wasmOffsetConverter) {
        place = wasmOffsetConverter.convert(+match[1], +match[2]);
      }
      if (place < 0) continue;
      if (seen++ === level + 1) return place;
    }
    Module['celdumpLocationUnknown'] = true;
    return 0;
  },
});
