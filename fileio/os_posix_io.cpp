// The requests on an open file on Linux: each one system call on its
// descriptor, errno turned into the Windows error number of the same condition
// through the one table of os_errno_codes.h (the open of a name: os_posix.cpp;
// the process's own requests: os_posix_process.cpp).
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "fileio/os_errno_codes.h"
#include "fileio/os_native.h"
#include "fileio/os_posix_host.h"

namespace os::native {
namespace {

int Fd(Handle handle) {
  return static_cast<int>(handle);
}

}  // namespace

std::int32_t SeekFile(Handle handle, std::int32_t position) {
  if (::lseek(Fd(handle), static_cast<off_t>(position), SEEK_SET) < 0) return CodeOfErrno(errno);
  return 0;
}

std::int32_t FilePosition(Handle handle, std::int32_t* position) {
  const off_t at = ::lseek(Fd(handle), 0, SEEK_CUR);
  if (at < 0) return CodeOfErrno(errno);
  // Positions past 2 GiB read back as signed 32-bit numbers, as on Windows.
  *position = static_cast<std::int32_t>(static_cast<std::uint32_t>(at));
  return 0;
}

std::int32_t FileLength(Handle handle, std::int64_t* length) {
  host::TFileStatus file;
  if (const int error = host::OfDescriptor(Fd(handle), &file); error != 0) {
    return CodeOfErrno(error);
  }
  *length = file.size;
  return 0;
}

std::int32_t ReadFile(Handle handle, void* destination, std::int32_t count, std::int32_t* done) {
  ssize_t got;
  do {
    got = ::read(Fd(handle), destination, static_cast<std::size_t>(count));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return CodeOfErrno(errno);
  *done = static_cast<std::int32_t>(got);
  return 0;
}

std::int32_t WriteFile(Handle handle, const void* source, std::int32_t count, std::int32_t* done) {
  ssize_t put;
  do {
    put = ::write(Fd(handle), source, static_cast<std::size_t>(count));
  } while (put < 0 && errno == EINTR);
  if (put < 0) return CodeOfErrno(errno);
  *done = static_cast<std::int32_t>(put);
  return 0;
}

std::int32_t CloseFile(Handle handle) {
  // The descriptor is gone after close, even when it reports an error.
  if (host::Close(Fd(handle)) != 0 && errno != EINTR) return CodeOfErrno(errno);
  return 0;
}

}  // namespace os::native
