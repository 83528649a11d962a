// File status on Linux (os_posix_status.h), by statx: one request each, and
// the mount id with it, so that a file mounted over a name (a bind mount)
// shows as a mount of its own.
#include "fileio/os_posix_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace os::native {
namespace {

constexpr unsigned kWanted =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MNT_ID;

int Query(int folder, const char* path, int flags, TFileStatus* status) {
  struct statx answer;
  std::memset(&answer, 0, sizeof answer);
  if (::statx(folder, path, flags, kWanted, &answer) != 0) return errno;
  status->device = (static_cast<std::uint64_t>(answer.stx_dev_major) << 32) | answer.stx_dev_minor;
  status->inode = answer.stx_ino;
  status->mode = answer.stx_mode;
  status->links = answer.stx_nlink;
  status->size = static_cast<std::int64_t>(answer.stx_size);
  // Kernels before 5.8 do not tell it.
  status->mount = (answer.stx_mask & STATX_MNT_ID) != 0 ? answer.stx_mnt_id : 0;
  return 0;
}

// The mount id that /proc tells for an open descriptor, where statx does not
// (a kernel before 5.8; qemu's user-mode emulation, which does not hand the
// field on); 0 when /proc does not tell it either.
std::uint64_t ProcMount(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  const int info = ::open(path, O_RDONLY | O_CLOEXEC);
  if (info < 0) return 0;
  char text[1024];
  const ssize_t got = ::read(info, text, sizeof text - 1);
  ::close(info);
  if (got <= 0) return 0;
  text[got] = '\0';
  const char* field = std::strstr(text, "mnt_id:");
  return field != nullptr ? std::strtoull(field + 7, nullptr, 10) : 0;
}

}  // namespace

int DescriptorStatus(int fd, TFileStatus* status) {
  return Query(fd, "", AT_EMPTY_PATH, status);
}

int NameStatus(const char* name, TFileStatus* status) {
  return Query(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, status);
}

int OpenNameItself(const char* name) {
  return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

std::uint64_t FolderMount(const char* name) {
  const char* slash = std::strrchr(name, '/');
  char folder[4096] = ".";
  if (slash != nullptr) {
    const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    if (length >= sizeof folder) return 0;
    std::memcpy(folder, name, length);
    folder[length] = '\0';
  }
  TFileStatus status;
  if (Query(AT_FDCWD, folder, 0, &status) != 0) return 0;
  if (status.mount != 0) return status.mount;
  const int fd = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const std::uint64_t mount = ProcMount(fd);
  ::close(fd);
  return mount;
}

std::uint64_t DescriptorMount(int fd) {
  return ProcMount(fd);
}

}  // namespace os::native
