// The file requests on POSIX systems (the process's own requests, standard
// output among them: os_posix_process.cpp).
//
// They answer as the Windows calls of os_win32.cpp do: errno is turned into
// the Windows error number of the same condition right at the call, through
// the one table of os_errno_codes.h. The one exception is the create's refusal of a name
// that is not a plain file (CreateAlways), which is access denied whatever
// errno told it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "fileio/os_errno_codes.h"
#include "fileio/os_native.h"
#include "fileio/os_posix_status.h"

namespace os::native {
namespace {

// The errno of a refusal as the Windows error number (the one table, shared
// with the WebAssembly layer: os_errno_codes.h).
std::int32_t CodeOf(int error) {
  return CodeOfErrno(error);
}

int Fd(Handle handle) {
  return static_cast<int>(handle);
}

// Windows tells a missing file (2) from a missing directory on its path (3);
// POSIX says ENOENT for both.
std::int32_t MissingCode(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr || slash == name) return kCodeFileNotFound;
  char parent[4096];
  const std::size_t length = static_cast<std::size_t>(slash - name);
  if (length >= sizeof parent) return kCodeFileNotFound;
  std::memcpy(parent, name, length);
  parent[length] = '\0';
  struct stat status;
  return ::stat(parent, &status) == 0 ? kCodeFileNotFound : kCodePathNotFound;
}

// A file with no write permission bits is read-only for every user, root
// included, as a read-only file is on Windows.
bool IsReadOnly(const TFileStatus& status) {
  return (status.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool SameFile(const TFileStatus& a, const TFileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

std::int32_t OpenFailure(const char* name) {
  const int error = errno;
  return error == ENOENT ? MissingCode(name) : CodeOf(error);
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  }
  return *a == *b;
}

// Windows matches file names regardless of case. When no file bears exactly
// the plain name `name` (no directory part), the one entry of the working
// directory whose name equals it in any ASCII case stands for it: true, with
// that entry's name in `variant`. None, two or more of them, or an entry of
// exactly that name (which wins, even when it cannot be opened): false. Only
// the directory is read; no request is made on any file in it.
bool FindCaseVariant(const char* name, char (&variant)[NAME_MAX + 1]) {
  if (std::strchr(name, '/') != nullptr) return false;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return false;
  int found = 0;
  bool exact = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (!SameIgnoringAsciiCase(entry->d_name, name)) continue;
    if (std::strcmp(entry->d_name, name) == 0) {
      exact = true;
      break;
    }
    if (++found == 1) std::snprintf(variant, sizeof variant, "%s", entry->d_name);
  }
  ::closedir(dir);
  return !exact && found == 1;
}

// The answer to a name that exists, looked at as `looked` and then opened as
// `fd`: 0 when the create may empty it, otherwise why not. Only a regular file
// of one link, the one that was looked at, reached through its folder's own
// mount (not a file mounted over the name), that is not the file open as
// `apart`, is emptied.
std::int32_t ReplaceCode(int fd, const char* name, const TFileStatus& looked, Handle apart) {
  TFileStatus status;
  if (const int error = DescriptorStatus(fd, &status); error != 0) return CodeOf(error);
  if (IsReadOnly(status)) return kCodeAccessDenied;
  if (!S_ISREG(status.mode) || status.links != 1 || !SameFile(status, looked)) {
    return kCodeNotPlainFile;
  }
  const std::uint64_t mount = status.mount != 0 ? status.mount : DescriptorMount(fd);
  if (mount != 0) {
    const std::uint64_t folder = FolderMount(name);
    if (folder != 0 && folder != mount) return kCodeNotPlainFile;
  }
  if (apart != kNoHandle) {
    TFileStatus other;
    if (const int error = DescriptorStatus(Fd(apart), &other); error != 0) return CodeOf(error);
    if (SameFile(other, status)) return kCodeNotPlainFile;
  }
  return 0;
}

constexpr int kAccess = O_RDWR | O_NOCTTY | O_CLOEXEC;

std::int32_t OpenExisting(const char* name, Handle* handle) {
  int fd = ::open(name, kAccess);
  // The file is looked for as Windows matches names.
  char variant[NAME_MAX + 1];
  if (fd < 0 && errno == ENOENT) {
    if (FindCaseVariant(name, variant)) {
      name = variant;
      fd = ::open(name, kAccess);
    } else {
      errno = ENOENT;
    }
  }
  if (fd < 0) return OpenFailure(name);
  TFileStatus status;
  if (DescriptorStatus(fd, &status) == 0 && IsReadOnly(status)) {
    ::close(fd);
    return kCodeAccessDenied;
  }
  *handle = fd;
  return 0;
}

// The file is made under its exact name: one whose name differs only in case
// is left alone (Windows would empty it and write into it).
std::int32_t CreateAlways(const char* name, Handle apart, Handle* handle) {
  // A new file needs no further look. The exclusive create does not follow a
  // symbolic link, not even one that leads nowhere: it meets the name.
  int fd = ::open(name, kAccess | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    *handle = fd;
    return 0;
  }
  if (errno != EEXIST) return OpenFailure(name);
  // The name exists. What stands there is looked at first, without following
  // a symbolic link: anything but a regular file (a link, a FIFO, a device, a
  // socket, a folder) is refused without being opened, so that no reader of a
  // FIFO and no driver sees an open.
  TFileStatus looked;
  if (const int error = NameStatus(name, &looked); error != 0) {
    // Gone since the create met it: it is not judged.
    return error == ENOENT ? kCodeNotPlainFile : CodeOf(error);
  }
  if (!S_ISREG(looked.mode)) return kCodeNotPlainFile;
  // Then it is opened without following a symbolic link and without waiting
  // for a peer, should something else have taken the name meanwhile; the file
  // opened must be the one looked at (ReplaceCode).
  fd = OpenNameItself(name);
  if (fd < 0) {
    // ELOOP: the name is a symbolic link. ENXIO: a socket, or a device with
    // nothing behind it. ENOENT: gone. (A folder is refused with EISDIR, 5.)
    if (errno == ELOOP || errno == ENXIO || errno == ENOENT) return kCodeNotPlainFile;
    return OpenFailure(name);
  }
  std::int32_t code = ReplaceCode(fd, name, looked, apart);
  if (code == 0 && ::ftruncate(fd, 0) != 0) code = CodeOf(errno);
  if (code != 0) {
    ::close(fd);
    return code;
  }
  *handle = fd;
  return 0;
}

}  // namespace

std::int32_t OpenFile(const char* name, TOpenMode mode, Handle apart, Handle* handle) {
  return mode == TOpenMode::kCreateAlways ? CreateAlways(name, apart, handle)
                                          : OpenExisting(name, handle);
}

std::int32_t SeekFile(Handle handle, std::int32_t position) {
  if (::lseek(Fd(handle), static_cast<off_t>(position), SEEK_SET) < 0) return CodeOf(errno);
  return 0;
}

std::int32_t FilePosition(Handle handle, std::int32_t* position) {
  const off_t at = ::lseek(Fd(handle), 0, SEEK_CUR);
  if (at < 0) return CodeOf(errno);
  // Positions past 2 GiB read back as signed 32-bit numbers, as on Windows.
  *position = static_cast<std::int32_t>(static_cast<std::uint32_t>(at));
  return 0;
}

std::int32_t FileLength(Handle handle, std::int64_t* length) {
  TFileStatus status;
  if (const int error = DescriptorStatus(Fd(handle), &status); error != 0) return CodeOf(error);
  *length = status.size;
  return 0;
}

std::int32_t ReadFile(Handle handle, void* destination, std::int32_t count, std::int32_t* done) {
  ssize_t got;
  do {
    got = ::read(Fd(handle), destination, static_cast<std::size_t>(count));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return CodeOf(errno);
  *done = static_cast<std::int32_t>(got);
  return 0;
}

std::int32_t WriteFile(Handle handle, const void* source, std::int32_t count, std::int32_t* done) {
  ssize_t put;
  do {
    put = ::write(Fd(handle), source, static_cast<std::size_t>(count));
  } while (put < 0 && errno == EINTR);
  if (put < 0) return CodeOf(errno);
  *done = static_cast<std::int32_t>(put);
  return 0;
}

std::int32_t CloseFile(Handle handle) {
  // The descriptor is gone after close, even when it reports an error.
  if (::close(Fd(handle)) != 0 && errno != EINTR) return CodeOf(errno);
  return 0;
}

}  // namespace os::native
