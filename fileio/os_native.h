// The OS requests as the OS files of the system define them: the same list as
// os.h, in namespace os::native. The build picks the files of the system built
// for: on Linux os_posix.cpp (the open of a name, with the check of an
// existing bitmap's name), over what it asks of the system (os_posix_host.h,
// answered by os_posix_host.cpp), os_posix_io.cpp (the requests on an open
// file) and os_posix_process.cpp (the process's own requests), with the errno
// table os_errno_codes.h; in WebAssembly os_wasm.cpp, each request one call of
// the layer's JavaScript (os_wasm_node.js under node, os_wasm_page.js in the
// page's worker, and os_wasm.js what both share), but for the open of a name:
// under node os_posix.cpp's, over node's answers (os_wasm_node.cpp), in the
// page its folder's (os_wasm_page.cpp); on Windows os_win32.cpp. Only what
// stands in front of them includes this: the direct forwarder of the shipped
// program (os_direct.cpp) and the fault seam of its test build.
#pragma once

#include "fileio/os.h"

namespace os::native {

#define CELDUMP_OS_REQUEST(result, name, parameters, arguments) result name parameters;
#include "fileio/os_requests.def"

}  // namespace os::native
