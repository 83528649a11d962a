// What the POSIX open asks of the system (os_posix_host.h), on Linux: its
// system calls, one each; statx for a status, and the mount id with it, so
// that a file mounted over a name (a bind mount) shows as a mount of its own;
// O_PATH for a look at a name that opens nothing, and /proc/self/fd to open
// the very file looked at.
#include "fileio/os_posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace os::native::host {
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

// For update, never becoming the controlling terminal, not inherited by a
// program started later.
constexpr int kAccess = O_RDWR | O_NOCTTY | O_CLOEXEC;
// The same, not waiting for a peer (nor for a lease's holder).
constexpr int kUpdate = kAccess | O_NONBLOCK;

}  // namespace

int OpenForUpdate(const char* name) {
  return ::open(name, kAccess);
}

int CreateNew(const char* name) {
  return ::open(name, kAccess | O_CREAT | O_EXCL, 0666);
}

int Close(int fd) {
  return ::close(fd);
}

int Truncate(int fd) {
  return ::ftruncate(fd, 0);
}

bool Exists(const char* path) {
  struct stat answer;
  return ::stat(path, &answer) == 0;
}

std::intptr_t OpenListing() {
  DIR* dir = ::opendir(".");
  return dir != nullptr ? reinterpret_cast<std::intptr_t>(dir) : kNoListing;
}

bool NextName(std::intptr_t listing, char (&name)[kEntryRoom]) {
  const dirent* entry = ::readdir(reinterpret_cast<DIR*>(listing));
  if (entry == nullptr) return false;
  std::snprintf(name, sizeof name, "%s", entry->d_name);
  return true;
}

void CloseListing(std::intptr_t listing) {
  ::closedir(reinterpret_cast<DIR*>(listing));
}

int OfDescriptor(int fd, TFileStatus* status) {
  return Query(fd, "", AT_EMPTY_PATH, status);
}

std::uint64_t MountOf(int fd, const TFileStatus& status) {
  return status.mount != 0 ? status.mount : ProcMount(fd);
}

std::uint64_t FolderMount(const char* name) {
  char room[kFolderRoom];
  const char* folder = FolderOf(name, room);
  if (folder == nullptr) return 0;
  TFileStatus status;
  if (Query(AT_FDCWD, folder, 0, &status) != 0) return 0;
  if (status.mount != 0) return status.mount;
  const int fd = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const std::uint64_t mount = MountOf(fd, status);
  ::close(fd);
  return mount;
}

int LookAtName(const char* name) {
  return ::open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

int OpenLookedAt(int looked, const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", looked);
  const int fd = ::open(path, kUpdate);
  // The descriptor is open, so its entry is there wherever /proc is: ENOENT
  // says that /proc is not.
  if (fd >= 0 || errno != ENOENT) return fd;
  return ::open(name, kUpdate | O_NOFOLLOW);
}

}  // namespace os::native::host
