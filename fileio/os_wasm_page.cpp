// The open of a name in the page's WebAssembly program: one call of the
// page's folder (os_wasm_page.js), which holds the volume and the bitmaps the
// program made, and judges a name itself. (The node program opens names as
// the Linux program does: os_posix.cpp.)
#include <cstdint>

#include "fileio/os_native.h"
#include "fileio/os_wasm_host.h"

extern "C" std::int32_t celdump_host_open(const char* name, std::int32_t createAlways,
                                          std::int32_t apart, std::int32_t* handle);

namespace os::native {

std::int32_t OpenFile(const char* name, TOpenMode mode, Handle apart, Handle* handle) {
  std::int32_t opened = 0;
  const std::int32_t answer = celdump_host_open(name, mode == TOpenMode::kCreateAlways ? 1 : 0,
                                                static_cast<std::int32_t>(apart), &opened);
  if (answer != 0) return HostCode(answer);
  *handle = opened;
  return 0;
}

}  // namespace os::native
