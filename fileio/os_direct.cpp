// The OS requests of the shipped program: each call of os:: handed straight to
// the system's own request in os::native, nothing in between. (The test build
// links the fault seam in this file's place.)
#include "fileio/os.h"
#include "fileio/os_native.h"

namespace os {

#define CELDUMP_OS_REQUEST(result, name, parameters, arguments) \
  result name parameters {                                      \
    return native::name arguments;                              \
  }
#include "fileio/os_requests.def"

}  // namespace os
