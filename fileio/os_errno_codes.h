// The one table from a refusal of a POSIX system (errno) to the Windows
// system error number of the same condition, the numbering the program
// reports (os.h), for the OS files that meet errno: os_posix.cpp and
// os_posix_io.cpp match errno's value, os_wasm.cpp the name node gives the
// refusal ("ENOENT"), and os_wasm_node.cpp turns that name into errno for
// os_posix.cpp.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace os::native {

// ERROR_GEN_FAILURE: a device attached to the system is not functioning. The
// code of a refusal that the table does not list.
inline constexpr std::int32_t kCodeOtherRefusal = 31;

struct TErrnoCode {
  int error;
  const char* name;
  std::int32_t code;
};

// A missing name (ENOENT) is not listed: the OS file tells a missing file (2)
// from a missing directory on its path (3) itself.
// (In parentheses: clang-format 14 and 19 then agree on the line.)
#define CELDUMP_ERRNO_ROW(error, code) (TErrnoCode{error, #error, code})
inline constexpr TErrnoCode kErrnoCodes[] = {
    CELDUMP_ERRNO_ROW(ENOTDIR, 3),         // a name on the path is not a directory: path not found
    CELDUMP_ERRNO_ROW(EMFILE, 4),          // too many open files
    CELDUMP_ERRNO_ROW(ENFILE, 4),          // the whole system's table of open files is full
    CELDUMP_ERRNO_ROW(EACCES, 5),          // access denied
    CELDUMP_ERRNO_ROW(EPERM, 5),           // an immutable or append-only file
    CELDUMP_ERRNO_ROW(EISDIR, 5),          // a directory cannot be opened for update
    CELDUMP_ERRNO_ROW(EBADF, 6),           // invalid handle: standard output open for reading only
    CELDUMP_ERRNO_ROW(ENOMEM, 8),          // the kernel is out of memory for the request
    CELDUMP_ERRNO_ROW(EROFS, 19),          // write-protected medium
    CELDUMP_ERRNO_ROW(EBUSY, 32),          // sharing violation: a device in use by the system
    CELDUMP_ERRNO_ROW(ETXTBSY, 32),        // the file of a running program
    CELDUMP_ERRNO_ROW(ENOSPC, 112),        // disk full
    CELDUMP_ERRNO_ROW(EDQUOT, 112),        // the user's disk quota is used up
    CELDUMP_ERRNO_ROW(EINVAL, 131),        // the only invalid argument we can give: a negative seek
    CELDUMP_ERRNO_ROW(ENAMETOOLONG, 206),  // a name part longer than the file system allows
    CELDUMP_ERRNO_ROW(EFBIG, 223),         // file too large
    CELDUMP_ERRNO_ROW(EPIPE, 232),         // the pipe is being closed (its reader has gone)
    CELDUMP_ERRNO_ROW(EIO, 1117),  // a failing disk, or a network file system that lost its server
    CELDUMP_ERRNO_ROW(ELOOP, 1921),  // the name cannot be resolved: a loop of symbolic links
};
#undef CELDUMP_ERRNO_ROW

// The code of the refusal errno `error`.
inline std::int32_t CodeOfErrno(int error) {
  for (const TErrnoCode& row : kErrnoCodes) {
    if (row.error == error) return row.code;
  }
  return kCodeOtherRefusal;
}

// The code of the refusal node names `name`.
inline std::int32_t CodeOfErrnoName(const char* name) {
  for (const TErrnoCode& row : kErrnoCodes) {
    if (std::strcmp(row.name, name) == 0) return row.code;
  }
  return kCodeOtherRefusal;
}

// The errno of the refusal node names `name`, for os_posix.cpp under node: a
// row of the table, or one of the refusals the POSIX open tells apart itself
// (a missing name, a name that exists, a name that cannot be opened so); 0
// for any other name, which no row has, so that its code is kCodeOtherRefusal
// as well.
inline int ErrnoOfName(const char* name) {
  static constexpr TErrnoCode kToldApart[] = {
      {ENOENT, "ENOENT", 0}, {EEXIST, "EEXIST", 0}, {ENXIO, "ENXIO", 0}};
  for (const TErrnoCode& row : kErrnoCodes) {
    if (std::strcmp(row.name, name) == 0) return row.error;
  }
  for (const TErrnoCode& row : kToldApart) {
    if (std::strcmp(row.name, name) == 0) return row.error;
  }
  return 0;
}

}  // namespace os::native
