// The few requests celdump makes of the operating system, declared once.
//
// The requests are listed in os_requests.def. The OS files of each system
// define them in namespace os::native (os_native.h, which names the files);
// the build picks those of the system built for. The program calls them in
// namespace os, declared here: in the shipped program os_direct.cpp hands each
// call straight to os::native; the test build puts the fault seam there
// instead (testing/fault_seam.cpp), which wraps the same requests.
//
// The checked file (checked_file.h) makes one call of the list per
// operation, and each call is one request to the operating system, with one
// named exception: the create of an existing name (OpenFile, kCreateAlways,
// meeting a file), which judges what stands there before anything is emptied,
// on Linux and under node by a series of system calls (os_posix.cpp,
// CreateAlways), on Windows by a series of Win32 calls (os_win32.cpp), which
// then puts a fresh file in its place; the benchmark's request model
// (bench/request_model.cpp) counts the Linux ones, the Win32 call test
// (tests/unit/win32_calls_test.cpp) the Windows ones. Besides, where the POSIX
// side has to give the answer of the Windows call, it adds a status query (a
// read-only file) or, for a missing name, a look at its folder or at the
// working directory's entries. None of them keeps any state of its own beyond
// what the system holds.
//
// A function that can fail returns 0 on success or the failure code, in the
// numbering of the Windows system errors (2 file not found, 5 access denied,
// 131 negative seek, ...); the one code of the program's own that comes from
// here is kCodeNoStdOutput (105, failure_codes.h), from OpenStdOutput. A read
// or write that moves fewer bytes than asked is not a failure at this level.
#pragma once

#include <cstdint>

#include "fileio/failure_codes.h"

namespace os {

// An open file or the standard output device, as the system knows it.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

enum class TOpenMode { kExisting, kCreateAlways };

// The refusal of an existing name that a create will not empty, because it is
// not a plain file of its own (see OpenFile): access denied, the answer a
// read-only file of that name gets.
inline constexpr std::int32_t kCodeNotPlainFile = kCodeAccessDenied;

// The requests themselves.
#define CELDUMP_OS_REQUEST(result, name, parameters, arguments) result name parameters;
#include "fileio/os_requests.def"

}  // namespace os
