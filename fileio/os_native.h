// The OS requests as the OS file of the system defines them (os_posix.cpp or
// os_win32.cpp): the same list as os.h, in namespace os::native. Only what
// stands in front of them includes this: the direct forwarder of the shipped
// program (os_direct.cpp) and the fault seam of its test build.
#pragma once

#include "fileio/os.h"

namespace os::native {

#define CELDUMP_OS_REQUEST(result, name, parameters, arguments) result name parameters;
#include "fileio/os_requests.def"

}  // namespace os::native
