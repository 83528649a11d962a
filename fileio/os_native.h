// The OS requests as the OS files of the system define them: the same list as
// os.h, in namespace os::native. The build picks the files of the system built
// for: on Linux os_posix.cpp (the file requests), os_posix_status.cpp (what
// they ask of a file's status, os_posix_status.h) and os_posix_process.cpp
// (the process's own requests); in WebAssembly os_posix.cpp with os_wasm.cpp
// (the status answers and the process's requests) and os_wasm.js; on Windows
// os_win32.cpp. Only what stands in front of them includes this: the direct
// forwarder of the shipped program (os_direct.cpp) and the fault seam of its
// test build.
#pragma once

#include "fileio/os.h"

namespace os::native {

#define CELDUMP_OS_REQUEST(result, name, parameters, arguments) result name parameters;
#include "fileio/os_requests.def"

}  // namespace os::native
