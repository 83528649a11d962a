// The namespace the POSIX requests are defined in (os_posix.cpp,
// os_posix_process.cpp).
//
// The test build of the program (celdump_faults, the fuzz targets) compiles
// those files a second time with CELDUMP_OS_BEHIND_SEAM defined: the requests
// are then os::system::*, and a layer of that build in front of them gives the
// os:: requests (testing/fault_seam.cpp). The shipped program is compiled
// without it.
#pragma once

#ifdef CELDUMP_OS_BEHIND_SEAM
#define CELDUMP_OS_REQUESTS os::system
#else
#define CELDUMP_OS_REQUESTS os
#endif
