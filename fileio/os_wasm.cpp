// The process's own requests in WebAssembly (emscripten's runtime, under node
// or in a browser): standard output, start-up, the memory hint, and the module
// name and offset of the failure report. The file requests are the POSIX ones
// (os_posix.cpp) on emscripten's emulation of them: under node, built with
// NODERAWFS, that is the real file system of the process.
//
// What only the JavaScript host can tell is asked of it below (EM_JS): the
// runtime's own answers are not the process's (its fstat looks a descriptor
// up by the name it was opened with, and its standard streams have none).
#include <emscripten.h>
#include <unistd.h>

#include <cstring>

#include "fileio/os_native.h"

// Standard output as the host has it: 0 unusable, 1 usable, 2 a character
// device (a terminal). Under node it is the process's descriptor 1; in a
// browser, whatever the page gives the runtime for it, never a terminal.
EM_JS(int, celdump_std_output_kind, (), {
  if (typeof process == "object" && typeof require == "function") {
    try {
      return require("fs").fstatSync(1).isCharacterDevice() ? 2 : 1;
    } catch (failure) {
      return 0;
    }
  }
  return 1;
});

// The file name, without its directory, of the program the runtime was
// started as (its argv[0]: under node, the script node runs), into `text`
// (zero-terminated, cut to fit).
EM_JS(void, celdump_program_name, (char* text, int capacity), {
  var path = typeof thisProgram == "string" ? thisProgram : "";
  stringToUTF8(path.substring(path.lastIndexOf("/") + 1), text, capacity);
});

namespace os::native {

std::int32_t OpenStdOutput(Handle* handle, bool* isConsole) {
  const int kind = celdump_std_output_kind();
  if (kind == 0) return kCodeNoStdOutput;
  *handle = STDOUT_FILENO;
  *isConsole = kind == 2;
  return 0;
}

void StartUp() {
  // Nothing to set up. Node ignores SIGPIPE for its whole process (a write
  // to a pipe whose reader has gone is refused with EPIPE) and gives a
  // standard descriptor that was closed when it started /dev/null, so no
  // file we open can become standard output; a browser has neither.
}

void AdviseWholeUse(void* /*start*/, std::int32_t /*size*/) {
  // The module's memory is one block, fixed at start: nothing to advise.
}

// The code is in the program's one module: the module is the program.
void ModuleFileName(const void* /*location*/, char* text, std::int32_t capacity) {
  celdump_program_name(text, capacity);
  if (text[0] == '\0') std::strncpy(text, "celdump", static_cast<std::size_t>(capacity) - 1);
  text[capacity - 1] = '\0';
}

// A place in the code, as the runtime gives a return address, is already an
// offset into the module's binary.
std::uint32_t ImageOffset(const void* location) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(location));
}

}  // namespace os::native
