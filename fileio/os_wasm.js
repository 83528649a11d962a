// The WebAssembly OS layer's part in the JavaScript runtime (linked with
// --js-library beside os_wasm.cpp).
//
// __builtin_return_address(0), the failure report's location, is answered by
// emscripten_return_address from a stack trace. The runtime's own takes the
// frame two below its own, which is no place in the module when the caller
// was reached through one of the runtime's JavaScript trampolines (invoke_*:
// a call made where an exception may be caught); then every such place
// reports the same number. This one counts the module's own frames only, so
// that the answer is always the offset of a call in the module's binary.
mergeInto(LibraryManager.library, {
  // Nothing of the runtime's own version is needed.
  emscripten_return_address__deps: [],
  emscripten_return_address: function(level) {
    var frames = new Error().stack.split('\n');
    // frames[0] is the message or this function; then come the function
    // that asks and its callers. A frame of the module names its offset in
    // the binary (wasm-function[INDEX]:0xOFFSET); engines that give the
    // offset in the function instead (wasm-function[INDEX]:OFFSET) need the
    // offset converter of the runtime (USE_OFFSET_CONVERTER).
    var seen = 0;
    for (var i = 0; i < frames.length; ++i) {
      var place = -1;
      var match = /\bwasm-function\[\d+\]:(0x[0-9a-f]+)/.exec(frames[i]);
      if (match) {
        place = +match[1];
      } else if ((match = /\bwasm-function\[(\d+)\]:(\d+)/.exec(frames[i])) &&
                 typeof wasmOffsetConverter == 'object' && wasmOffsetConverter) {
        place = wasmOffsetConverter.convert(+match[1], +match[2]);
      }
      if (place < 0) continue;
      if (seen++ == level + 1) return place;
    }
    return 0;
  },
});
