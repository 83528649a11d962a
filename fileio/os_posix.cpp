// The file requests on POSIX systems (the process's own requests, standard
// output among them: os_posix_process.cpp).
//
// They answer as the Windows calls of os_win32.cpp do: errno is turned into
// the Windows error number of the same condition right at the call, through
// the one table below. The one exception is the create's refusal of a name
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

#include "fileio/os_native.h"
#include "fileio/os_posix_status.h"

namespace os::native {
namespace {

using status::TFileStatus;

struct TErrnoCode {
  int error;
  std::int32_t code;
};

// errno -> Windows system error number. Anything not listed is a refusal with
// no counterpart and gets kOtherRefusal. A missing name (ENOENT) is told apart
// by MissingCode, not here.
constexpr TErrnoCode kErrnoCodes[] = {
    {ENOTDIR, 3},         // a name on the path is not a directory: path not found
    {EMFILE, 4},          // too many open files
    {ENFILE, 4},          // the whole system's table of open files is full
    {EACCES, 5},          // access denied
    {EPERM, 5},           // an immutable or append-only file
    {EISDIR, 5},          // a directory cannot be opened for update
    {EBADF, 6},           // invalid handle: standard output open for reading only
    {ENOMEM, 8},          // the kernel is out of memory for the request
    {EROFS, 19},          // write-protected medium
    {EBUSY, 32},          // sharing violation: a device in use by the system
    {ETXTBSY, 32},        // the file of a running program
    {ENOSPC, 112},        // disk full
    {EDQUOT, 112},        // the user's disk quota is used up
    {EINVAL, 131},        // the only invalid argument we can give: a negative seek
    {ENAMETOOLONG, 206},  // a name part longer than the file system allows
    {EFBIG, 223},         // file too large
    {EPIPE, 232},         // the pipe is being closed (its reader has gone)
    {EIO, 1117},          // a failing disk, or a network file system that lost its server
    {ELOOP, 1921},        // the name cannot be resolved: a loop of symbolic links
};

// ERROR_GEN_FAILURE: a device attached to the system is not functioning.
constexpr std::int32_t kOtherRefusal = 31;

std::int32_t CodeOf(int error) {
  for (const TErrnoCode& row : kErrnoCodes) {
    if (row.error == error) return row.code;
  }
  return kOtherRefusal;
}

int Fd(Handle handle) {
  return static_cast<int>(handle);
}

// Windows tells a missing file (2) from a missing directory on its path (3);
// POSIX says ENOENT for both.
std::int32_t MissingCode(const char* name) {
  char room[status::kFolderRoom];
  const char* folder = status::FolderOf(name, room);
  if (folder == nullptr) return kCodeFileNotFound;
  struct stat answer;
  return ::stat(folder, &answer) == 0 ? kCodeFileNotFound : kCodePathNotFound;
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

// The judgment of a name that exists, on `looked`, the look at what stands
// there (status::LookAtName), its status into `judged`: 0 when the create may
// empty it, otherwise why not. Only a regular file of one link, reached
// through its folder's own mount (not a file mounted over the name), that is
// not the file open as `apart`, is emptied.
std::int32_t ReplaceCode(int looked, const char* name, Handle apart, TFileStatus* judged) {
  if (const int error = status::OfDescriptor(looked, judged); error != 0) return CodeOf(error);
  if (!S_ISREG(judged->mode) || judged->links != 1) return kCodeNotPlainFile;
  if (IsReadOnly(*judged)) return kCodeAccessDenied;
  const std::uint64_t mount = status::MountOf(looked, *judged);
  if (mount != 0) {
    const std::uint64_t folder = status::FolderMount(name);
    if (folder != 0 && folder != mount) return kCodeNotPlainFile;
  }
  if (apart != kNoHandle) {
    TFileStatus other;
    if (const int error = status::OfDescriptor(Fd(apart), &other); error != 0) {
      return CodeOf(error);
    }
    if (SameFile(other, *judged)) return kCodeNotPlainFile;
  }
  return 0;
}

// The file judged as `judged` through `looked`, opened for update into `*fd`:
// 0, or why not. What was opened must be the file judged.
std::int32_t OpenJudged(int looked, const char* name, const TFileStatus& judged, int* fd) {
  const int opened = status::OpenLookedAt(looked, name);
  if (opened < 0) {
    // Where the name itself was opened again (no /proc): ELOOP, a symbolic
    // link by now; ENXIO, a socket or a device with nothing behind it;
    // ENOENT, gone.
    if (errno == ELOOP || errno == ENXIO || errno == ENOENT) return kCodeNotPlainFile;
    return CodeOf(errno);
  }
  if (opened != looked) {
    TFileStatus now;
    std::int32_t code = 0;
    if (const int error = status::OfDescriptor(opened, &now); error != 0) {
      code = CodeOf(error);
    } else if (!SameFile(now, judged)) {
      code = kCodeNotPlainFile;
    }
    if (code != 0) {
      ::close(opened);
      return code;
    }
  }
  *fd = opened;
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
  TFileStatus opened;
  if (status::OfDescriptor(fd, &opened) == 0 && IsReadOnly(opened)) {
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
  // The name exists. What stands there is looked at without following a
  // symbolic link, by a descriptor that opens nothing for reading or writing,
  // so that no reader of a FIFO and no driver sees an open; it is judged on
  // that descriptor (ReplaceCode), and only then is the file it stands for
  // opened for update (OpenJudged), the file judged whatever its name leads
  // to by then.
  const int looked = status::LookAtName(name);
  if (looked < 0) {
    // ENOENT: gone since the create met it, and not judged. ENXIO, ELOOP:
    // not a regular file, where the look has to open (status::LookAtName).
    if (errno == ENOENT || errno == ENXIO || errno == ELOOP) return kCodeNotPlainFile;
    return CodeOf(errno);
  }
  TFileStatus judged;
  std::int32_t code = ReplaceCode(looked, name, apart, &judged);
  if (code == 0) code = OpenJudged(looked, name, judged, &fd);
  if (fd != looked) ::close(looked);
  if (code == 0 && ::ftruncate(fd, 0) != 0) code = CodeOf(errno);
  if (code != 0) {
    if (fd >= 0) ::close(fd);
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
  TFileStatus file;
  if (const int error = status::OfDescriptor(Fd(handle), &file); error != 0) return CodeOf(error);
  *length = file.size;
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
