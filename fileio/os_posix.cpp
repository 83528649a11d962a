// The open of a name on POSIX systems (OpenFile), for the Linux program and
// the WebAssembly program under node alike: what stands at an existing
// bitmap's name is judged here, once, on what the host tells (os_posix_host.h:
// Linux's system calls, or node's). The other file requests: on Linux
// os_posix_io.cpp, under node os_wasm.cpp.
//
// It answers as the Windows calls of os_win32.cpp do: errno is turned into
// the Windows error number of the same condition right at the call, through
// the one table of os_errno_codes.h. The one exception is the create's refusal
// of a name that is not a plain file (CreateAlways), which is access denied
// whatever errno told it.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "fileio/os_errno_codes.h"
#include "fileio/os_native.h"
#include "fileio/os_posix_host.h"

namespace os::native {
namespace {

using host::TFileStatus;

// The errno of a refusal as the Windows error number (the one table, shared
// with the WebAssembly layer: os_errno_codes.h).
std::int32_t CodeOf(int error) {
  return CodeOfErrno(error);
}

// Windows tells a missing file (2) from a missing directory on its path (3);
// POSIX says ENOENT for both.
std::int32_t MissingCode(const char* name) {
  char room[host::kFolderRoom];
  const char* folder = host::FolderOf(name, room);
  if (folder == nullptr) return kCodeFileNotFound;
  return host::Exists(folder) ? kCodeFileNotFound : kCodePathNotFound;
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
bool FindCaseVariant(const char* name, char (&variant)[host::kEntryRoom]) {
  if (std::strchr(name, '/') != nullptr) return false;
  const std::intptr_t listing = host::OpenListing();
  if (listing == host::kNoListing) return false;
  int found = 0;
  bool exact = false;
  char entry[host::kEntryRoom];
  while (host::NextName(listing, entry)) {
    if (!SameIgnoringAsciiCase(entry, name)) continue;
    if (std::strcmp(entry, name) == 0) {
      exact = true;
      break;
    }
    if (++found == 1) std::memcpy(variant, entry, sizeof variant);
  }
  host::CloseListing(listing);
  return !exact && found == 1;
}

// The rule of an existing bitmap's name, on `looked`, what stands there as
// LookAtName gave it, its status into `judged`: 0 when the create may empty
// it, otherwise why not. Only a regular file of one link, reached through its
// folder's own mount (not a file mounted over the name), that is not the file
// open as `apart`, is emptied.
std::int32_t JudgeExisting(int looked, const char* name, Handle apart, TFileStatus* judged) {
  if (const int error = host::OfDescriptor(looked, judged); error != 0) return CodeOf(error);
  if (!S_ISREG(judged->mode) || judged->links != 1) return kCodeNotPlainFile;
  if (IsReadOnly(*judged)) return kCodeAccessDenied;
  const std::uint64_t mount = host::MountOf(looked, *judged);
  if (mount != 0) {
    const std::uint64_t folder = host::FolderMount(name);
    if (folder != 0 && folder != mount) return kCodeNotPlainFile;
  }
  if (apart != kNoHandle) {
    TFileStatus other;
    if (const int error = host::OfDescriptor(static_cast<int>(apart), &other); error != 0) {
      return CodeOf(error);
    }
    if (SameFile(other, *judged)) return kCodeNotPlainFile;
  }
  return 0;
}

// The file judged as `judged` through `looked`, opened for update into
// `*taken`: 0, or why not. What was opened must be the file judged.
std::int32_t TakeJudged(int looked, const char* name, const TFileStatus& judged, int* taken) {
  const int opened = host::OpenLookedAt(looked, name);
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
    if (const int error = host::OfDescriptor(opened, &now); error != 0) {
      code = CodeOf(error);
    } else if (!SameFile(now, judged)) {
      code = kCodeNotPlainFile;
    }
    if (code != 0) {
      host::Close(opened);
      return code;
    }
  }
  *taken = opened;
  return 0;
}

std::int32_t OpenExisting(const char* name, Handle* handle) {
  int fd = host::OpenForUpdate(name);
  // The file is looked for as Windows matches names.
  char variant[host::kEntryRoom];
  if (fd < 0 && errno == ENOENT) {
    if (FindCaseVariant(name, variant)) {
      name = variant;
      fd = host::OpenForUpdate(name);
    } else {
      errno = ENOENT;
    }
  }
  if (fd < 0) return OpenFailure(name);
  TFileStatus opened;
  if (host::OfDescriptor(fd, &opened) == 0 && IsReadOnly(opened)) {
    host::Close(fd);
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
  const int fd = host::CreateNew(name);
  if (fd >= 0) {
    *handle = fd;
    return 0;
  }
  if (errno != EEXIST) return OpenFailure(name);
  // The name exists. What stands there is looked at without following a
  // symbolic link, by a descriptor that opens nothing for reading or writing,
  // so that no reader of a FIFO and no driver sees an open (LookAtName); it is
  // judged on that descriptor (JudgeExisting), and only then is the file it
  // stands for opened for update (TakeJudged), the file judged whatever its
  // name leads to by then.
  const int looked = host::LookAtName(name);
  if (looked < 0) {
    // ENOENT: gone since the create met it, and not judged. ENXIO, ELOOP:
    // not a regular file, where the look has to open (host::LookAtName).
    if (errno == ENOENT || errno == ENXIO || errno == ELOOP) return kCodeNotPlainFile;
    return CodeOf(errno);
  }
  TFileStatus judged;
  int taken = -1;
  std::int32_t code = JudgeExisting(looked, name, apart, &judged);
  if (code == 0) code = TakeJudged(looked, name, judged, &taken);
  if (taken != looked) host::Close(looked);
  if (code == 0 && host::Truncate(taken) != 0) code = CodeOf(errno);
  if (code != 0) {
    if (taken >= 0) host::Close(taken);
    return code;
  }
  *handle = taken;
  return 0;
}

}  // namespace

std::int32_t OpenFile(const char* name, TOpenMode mode, Handle apart, Handle* handle) {
  return mode == TOpenMode::kCreateAlways ? CreateAlways(name, apart, handle)
                                          : OpenExisting(name, handle);
}

}  // namespace os::native
