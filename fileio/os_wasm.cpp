// The OS requests in WebAssembly: each one call of the JavaScript host, by
// name, answered by the layer's own JavaScript (the file requests: node's
// own calls on real descriptors in os_wasm_node.js, or the page's folder in
// os_wasm_page.js; the process's part both share: os_wasm.js). Nothing here
// or there uses the runtime's file system.
//
// A host's file request answers with one number: 0 when it is done; 1 when
// the host refused it, the refusal's errno name (node's "ENOENT") then
// told by celdump_host_refusal and mapped through the one errno table
// (os_errno_codes.h); or minus the Windows code the layer decided itself (a
// missing file or path, a read-only file, a name that is not a plain file).
#include <cstdint>
#include <cstring>

#include "fileio/os_errno_codes.h"
#include "fileio/os_native.h"

extern "C" {
std::int32_t celdump_host_open(const char* name, std::int32_t createAlways, std::int32_t apart,
                               std::int32_t* handle);
std::int32_t celdump_host_seek(std::int32_t handle, std::int32_t position);
std::int32_t celdump_host_position(std::int32_t handle, std::int32_t* position);
// The length as two 32-bit halves, the low one first.
std::int32_t celdump_host_length(std::int32_t handle, std::uint32_t* halves);
std::int32_t celdump_host_read(std::int32_t handle, void* destination, std::int32_t count,
                               std::int32_t* done);
std::int32_t celdump_host_write(std::int32_t handle, const void* source, std::int32_t count,
                                std::int32_t* done);
std::int32_t celdump_host_close(std::int32_t handle);
// Standard output: 0 unusable, 1 usable, 2 a character device (a terminal).
std::int32_t celdump_host_std_output();
// The errno name of the host's last refusal, zero-terminated, cut to fit.
void celdump_host_refusal(char* text, std::int32_t capacity);
// The file name, without its directory, of the program the runtime was
// started as; empty when it has none.
void celdump_host_program_name(char* text, std::int32_t capacity);
}

namespace os::native {
namespace {

constexpr std::int32_t kRefusedByHost = 1;

std::int32_t CodeOf(std::int32_t answer) {
  if (answer == kRefusedByHost) {
    char name[32];
    celdump_host_refusal(name, static_cast<std::int32_t>(sizeof name));
    return CodeOfErrnoName(name);
  }
  return -answer;
}

std::int32_t Host(Handle handle) {
  return static_cast<std::int32_t>(handle);
}

}  // namespace

std::int32_t OpenFile(const char* name, TOpenMode mode, Handle apart, Handle* handle) {
  std::int32_t opened = 0;
  const std::int32_t answer =
      celdump_host_open(name, mode == TOpenMode::kCreateAlways ? 1 : 0, Host(apart), &opened);
  if (answer != 0) return CodeOf(answer);
  *handle = opened;
  return 0;
}

std::int32_t SeekFile(Handle handle, std::int32_t position) {
  return CodeOf(celdump_host_seek(Host(handle), position));
}

std::int32_t FilePosition(Handle handle, std::int32_t* position) {
  return CodeOf(celdump_host_position(Host(handle), position));
}

std::int32_t FileLength(Handle handle, std::int64_t* length) {
  std::uint32_t halves[2] = {};
  if (const std::int32_t answer = celdump_host_length(Host(handle), halves); answer != 0) {
    return CodeOf(answer);
  }
  *length = static_cast<std::int64_t>((static_cast<std::uint64_t>(halves[1]) << 32) | halves[0]);
  return 0;
}

std::int32_t ReadFile(Handle handle, void* destination, std::int32_t count, std::int32_t* done) {
  return CodeOf(celdump_host_read(Host(handle), destination, count, done));
}

std::int32_t WriteFile(Handle handle, const void* source, std::int32_t count, std::int32_t* done) {
  return CodeOf(celdump_host_write(Host(handle), source, count, done));
}

std::int32_t CloseFile(Handle handle) {
  return CodeOf(celdump_host_close(Host(handle)));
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
