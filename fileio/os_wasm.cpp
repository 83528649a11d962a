// The OS requests in WebAssembly on an open file and of the process: each one
// call of the JavaScript host, by name (os_wasm_host.h), answered by the
// layer's own JavaScript (node's own calls on real descriptors in
// os_wasm_node.js, or the page's folder in os_wasm_page.js; the process's part
// both share: os_wasm.js). The open of a name is each host's own: under node
// the POSIX layer's (os_posix.cpp, over os_wasm_node.cpp), in the page its
// folder's (os_wasm_page.cpp). Nothing here or there uses the runtime's file
// system.
#include <cstdint>
#include <cstring>

#include "fileio/os_native.h"
#include "fileio/os_wasm_host.h"

namespace os::native {
namespace {

std::int32_t Host(Handle handle) {
  return static_cast<std::int32_t>(handle);
}

}  // namespace

std::int32_t SeekFile(Handle handle, std::int32_t position) {
  return HostCode(celdump_host_seek(Host(handle), position));
}

std::int32_t FilePosition(Handle handle, std::int32_t* position) {
  return HostCode(celdump_host_position(Host(handle), position));
}

std::int32_t FileLength(Handle handle, std::int64_t* length) {
  std::uint32_t halves[2] = {};
  if (const std::int32_t answer = celdump_host_length(Host(handle), halves); answer != 0) {
    return HostCode(answer);
  }
  *length = static_cast<std::int64_t>((static_cast<std::uint64_t>(halves[1]) << 32) | halves[0]);
  return 0;
}

std::int32_t ReadFile(Handle handle, void* destination, std::int32_t count, std::int32_t* done) {
  return HostCode(celdump_host_read(Host(handle), destination, count, done));
}

std::int32_t WriteFile(Handle handle, const void* source, std::int32_t count, std::int32_t* done) {
  return HostCode(celdump_host_write(Host(handle), source, count, done));
}

std::int32_t CloseFile(Handle handle) {
  return HostCode(celdump_host_close(Host(handle)));
}

std::int32_t OpenStdOutput(Handle* handle, bool* isConsole) {
  const std::int32_t kind = celdump_host_std_output();
  if (kind == 0) return kCodeNoStdOutput;
  *handle = 1;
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
  celdump_host_program_name(text, capacity);
  if (text[0] == '\0') std::strncpy(text, "celdump", static_cast<std::size_t>(capacity) - 1);
  text[capacity - 1] = '\0';
}

// A place in the code, as the runtime gives a return address, is already an
// offset into the module's binary (0 where the engine does not tell it:
// os_wasm.js).
std::uint32_t ImageOffset(const void* location) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(location));
}

}  // namespace os::native
