// The calls of the JavaScript host that both WebAssembly programs make (the
// node program's: os_wasm_node.js; the page's: os_wasm_page.js; what both
// share: os_wasm.js), declared once, and how their answers read.
//
// A host's file request answers with one number: 0 when it is done; 1 when
// the host refused it, the refusal's errno name (node's "ENOENT") then told
// by celdump_host_refusal and mapped through the one errno table
// (os_errno_codes.h); or minus the Windows code the layer decided itself (a
// missing file or path, a read-only file, a name that is not a plain file).
#pragma once

#include <cstdint>

#include "fileio/os_errno_codes.h"

extern "C" {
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

inline constexpr std::int32_t kRefusedByHost = 1;

// Room for the errno name of a refusal (celdump_host_refusal).
inline constexpr std::int32_t kRefusalRoom = 32;

// The errno name of the host's last refusal, into `name`.
inline void HostRefusal(char (&name)[kRefusalRoom]) {
  celdump_host_refusal(name, kRefusalRoom);
}

// The Windows code of a host's answer (see above).
inline std::int32_t HostCode(std::int32_t answer) {
  if (answer == kRefusedByHost) {
    char name[kRefusalRoom];
    HostRefusal(name);
    return CodeOfErrnoName(name);
  }
  return -answer;
}

}  // namespace os::native
