// The process's own requests on POSIX systems: standard output, start-up, the
// memory hint, and the module name and offset of the failure report (the file
// requests: os_posix.cpp).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileio/os_native.h"

namespace os::native {
namespace {

// Standard output was closed when the program started.
bool gStdOutputClosed = false;

}  // namespace

std::int32_t OpenStdOutput(Handle* handle, bool* isConsole) {
  struct stat status;
  if (gStdOutputClosed || ::fstat(STDOUT_FILENO, &status) != 0) return kCodeNoStdOutput;
  *handle = STDOUT_FILENO;
  *isConsole = S_ISCHR(status.st_mode);
  return 0;
}

void StartUp() {
  // A pipe whose reader has gone must refuse the write (EPIPE), not end us.
  ::signal(SIGPIPE, SIG_IGN);
  // Likewise a write past the file-size limit must be refused (EFBIG), not
  // end the process without a report.
  ::signal(SIGXFSZ, SIG_IGN);
  // A standard descriptor that was closed at start is taken by a read-only
  // /dev/null, so that no file we open later (the volume!) can become
  // standard output and be written by the listing. Closed standard output
  // stays unusable.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) gStdOutputClosed = true;
    const int filler = ::open("/dev/null", O_RDONLY);
    if (filler >= 0 && filler != fd) {
      ::dup2(filler, fd);
      ::close(filler);
    }
  }
}

void AdviseWholeUse(void* start, std::int32_t size) {
  // madvise takes whole pages: the part of the region that they cover.
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
  const std::uintptr_t to =
      (reinterpret_cast<std::uintptr_t>(start) + static_cast<std::uintptr_t>(size)) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The code is linked into the program itself, so the module is the program.
void ModuleFileName(const void* /*location*/, char* text, std::int32_t capacity) {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  const char* name = "celdump";
  if (length > 0) {
    path[length] = '\0';
    const char* slash = std::strrchr(path, '/');
    name = slash != nullptr ? slash + 1 : path;
  }
  std::strncpy(text, name, static_cast<std::size_t>(capacity) - 1);
  text[capacity - 1] = '\0';
}

std::uint32_t ImageOffset(const void* location) {
  Dl_info info;
  if (::dladdr(location, &info) == 0 || info.dli_fbase == nullptr) return 0;
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(location) -
                                    reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

}  // namespace os::native
