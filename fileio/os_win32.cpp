// The operating-system requests on 32-bit Windows (os_native.h).
//
// Each function makes the one Win32 call its operation names, except the
// create of a file whose name exists, which first makes sure that it is a
// plain file of its own (CreateAlways). A refused call's number is
// GetLastError() taken right after it; the Windows numbers are the program's
// failure codes as they are, so there is no table here.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "fileio/os_native.h"

namespace os::native {
namespace {

HANDLE Win32Handle(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::int32_t LastError() {
  return static_cast<std::int32_t>(::GetLastError());
}

// SetFilePointer and GetFileSize give all bits set both for a refusal and for
// a valid position or length; only the last error tells them apart, so it is
// cleared before the call.
constexpr DWORD kAllBitsSet = 0xFFFFFFFF;

std::int32_t RefusalOf(DWORD result) {
  if (result != kAllBitsSet) return 0;
  return LastError();
}

// The region of the loaded image that holds `address`; false when the system
// cannot tell.
bool QueryRegion(const void* address, MEMORY_BASIC_INFORMATION* region) {
  return ::VirtualQuery(address, region, sizeof *region) == sizeof *region &&
         region->AllocationBase != nullptr;
}

std::int32_t Open(const char* name, DWORD disposition, DWORD flags, HANDLE* opened) {
  *opened = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          /*lpSecurityAttributes=*/nullptr, disposition, flags,
                          /*hTemplateFile=*/nullptr);
  return *opened == INVALID_HANDLE_VALUE ? LastError() : 0;
}

// Room for a full or final path, in wide characters: the longest path the
// system can give.
constexpr DWORD kPathRoom = 32768;

// The paths of one check (static: each is 64 KiB, and one check runs at a time).
wchar_t gName[kPathRoom];
wchar_t gFull[kPathRoom];
wchar_t gFolder[kPathRoom];
wchar_t gFolderPath[kPathRoom];
wchar_t gFilePath[kPathRoom];
wchar_t gAgainPath[kPathRoom];

// The path of an open file or folder as the system resolved it, every link on
// the way followed, in the wide form that names any folder; false when the
// system does not tell it.
bool FinalPath(HANDLE handle, wchar_t (&path)[kPathRoom]) {
  const DWORD length =
      ::GetFinalPathNameByHandleW(handle, path, kPathRoom, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  return length > 0 && length < kPathRoom;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Whether the folder's entry `leaf` (the name asked for, in `full`, its full
// path) is the file whose final name is `finalLeaf`, which differs from it in
// case only. On a file system that matches names regardless of case it is,
// and the entry bears the final name's case; where names differ by case, the
// entry of exactly the name asked for is another file (or a link to one).
bool EntryBearsName(const wchar_t* full, const wchar_t* leaf, const wchar_t* finalLeaf) {
  if (std::wcspbrk(leaf, L"*?") != nullptr) return false;
  WIN32_FIND_DATAW entry;
  const HANDLE search = ::FindFirstFileW(full, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return std::wcscmp(entry.cFileName, finalLeaf) == 0;
}

// Whether the file at `path` is `file` (opened without following a reparse
// point, only to ask who it is), and its final path is `path` again: the file
// the final path names now is the one that was opened and judged. Wine works
// an opened file's path out in a step of its own after the open, so that a
// name swapped for a link in between gives the path of a file that was not
// opened; this catches that, unless the name is swapped back to the link for
// this open and to the plain file again for its path, which it then follows.
bool StillAt(const wchar_t* path, const BY_HANDLE_FILE_INFORMATION& file) {
  const HANDLE again = ::CreateFileW(
      path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /*hTemplateFile=*/nullptr);
  if (again == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION found;
  const bool same = ::GetFileInformationByHandle(again, &found) && SameFile(found, file) &&
                    FinalPath(again, gAgainPath) && std::wcscmp(gAgainPath, path) == 0;
  ::CloseHandle(again);
  return same;
}

// Whether `opened` (whose information is `file`) is the file that bears the
// name in gName in its folder, and not one that a link at the name leads to: its
// final path is the final path of the name's folder followed by the name, and
// that path leads to it still. Needed where a symbolic link is opened as its
// target whatever the flags and shows no reparse point (wine does so with a
// unix symbolic link to a file). The paths are asked and compared in wide
// characters, so that a folder of any name is told; wherever a path cannot be
// worked out the name is refused.
std::int32_t NameCode(HANDLE opened, const BY_HANDLE_FILE_INFORMATION& file) {
  wchar_t* leaf = nullptr;
  const DWORD length = ::GetFullPathNameW(gName, kPathRoom, gFull, &leaf);
  if (length == 0 || length >= kPathRoom || leaf == nullptr) return kCodeNotPlainFile;
  const std::size_t folderLength = static_cast<std::size_t>(leaf - gFull);
  std::wmemcpy(gFolder, gFull, folderLength);
  gFolder[folderLength] = L'\0';
  const HANDLE folder =
      ::CreateFileW(gFolder, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                    /*hTemplateFile=*/nullptr);
  if (folder == INVALID_HANDLE_VALUE) return kCodeNotPlainFile;
  const bool folderKnown = FinalPath(folder, gFolderPath);
  ::CloseHandle(folder);
  if (!folderKnown || !FinalPath(opened, gFilePath)) return kCodeNotPlainFile;
  const std::size_t known = std::wcslen(gFolderPath);
  if (known == 0 || std::wcsncmp(gFilePath, gFolderPath, known) != 0) return kCodeNotPlainFile;
  const wchar_t* rest = gFilePath + known;
  // A folder's final path ends with a backslash only at a drive's root.
  if (gFolderPath[known - 1] != L'\\') {
    if (*rest != L'\\') return kCodeNotPlainFile;
    ++rest;
  }
  if (std::wcscmp(rest, leaf) != 0) {
    const bool caseOnly =
        ::CompareStringOrdinal(rest, -1, leaf, -1, /*bIgnoreCase=*/TRUE) == CSTR_EQUAL;
    if (!caseOnly || !EntryBearsName(gFull, leaf, rest)) return kCodeNotPlainFile;
  }
  return StillAt(gFilePath, file) ? 0 : kCodeNotPlainFile;
}

// The attributes that a plain file of its own has none of. Hidden and system
// files were refused by the create that empties (CREATE_ALWAYS with
// FILE_ATTRIBUTE_NORMAL), and still are.
constexpr DWORD kNotPlainAttributes = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Whether the existing `name` looks like a plain file before it is opened: its
// attributes (those of a link itself, where the system shows links) are
// those of a file with none of kNotPlainAttributes. Leaves the wide name in
// gName for NameCode.
bool LooksPlain(const char* name) {
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, gName, kPathRoom) == 0) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(gName);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotPlainAttributes) == 0;
}

// The answer to a name that exists, opened as `opened` without following a
// reparse point: 0 when the create may empty it, otherwise why not. Only a
// disk file of one link that is not the file open as `apart` is emptied.
std::int32_t ReplaceCode(HANDLE opened, Handle apart) {
  if (::GetFileType(opened) != FILE_TYPE_DISK) return kCodeNotPlainFile;
  BY_HANDLE_FILE_INFORMATION file;
  if (!::GetFileInformationByHandle(opened, &file)) return LastError();
  if ((file.dwFileAttributes & kNotPlainAttributes) != 0 || file.nNumberOfLinks != 1) {
    return kCodeNotPlainFile;
  }
  if (apart != kNoHandle) {
    BY_HANDLE_FILE_INFORMATION other;
    if (!::GetFileInformationByHandle(Win32Handle(apart), &other)) return LastError();
    if (SameFile(other, file)) return kCodeNotPlainFile;
  }
  return NameCode(opened, file);
}

// ERROR_NO_SUCH_DEVICE: the name leads to a device that does not exist.
constexpr std::int32_t kNoSuchDevice = 433;

std::int32_t CreateAlways(const char* name, Handle apart, Handle* handle) {
  // A new file needs no further look. With FILE_FLAG_OPEN_REPARSE_POINT a
  // link at the name is not followed, not even one that leads nowhere: the
  // name exists (80).
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE opened = INVALID_HANDLE_VALUE;
  std::int32_t code = Open(name, CREATE_NEW, kFlags, &opened);
  if (code == ERROR_FILE_EXISTS) {
    // What stands at the name is looked at before it is opened: anything but
    // a plain file is refused unopened (wine answers no attributes for a
    // FIFO, a device or a socket, and would open them).
    if (!LooksPlain(name)) return kCodeNotPlainFile;
    code = Open(name, OPEN_EXISTING, kFlags, &opened);
    // The name was there a moment ago: a link that leads nowhere (2, 3), or,
    // under wine, a socket (no such device).
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == kNoSuchDevice) {
      return kCodeNotPlainFile;
    }
    if (code != 0) return code;
    code = ReplaceCode(opened, apart);
    // Opened at position 0: the end of the file is set there.
    if (code == 0 && !::SetEndOfFile(opened)) code = LastError();
    if (code != 0) {
      ::CloseHandle(opened);
      return code;
    }
  }
  if (code != 0) return code;
  *handle = reinterpret_cast<Handle>(opened);
  return 0;
}

}  // namespace

std::int32_t OpenFile(const char* name, TOpenMode mode, Handle apart, Handle* handle) {
  if (mode == TOpenMode::kCreateAlways) return CreateAlways(name, apart, handle);
  HANDLE opened = INVALID_HANDLE_VALUE;
  const std::int32_t code = Open(name, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &opened);
  if (code != 0) return code;
  *handle = reinterpret_cast<Handle>(opened);
  return 0;
}

std::int32_t SeekFile(Handle handle, std::int32_t position) {
  ::SetLastError(NO_ERROR);
  return RefusalOf(::SetFilePointer(Win32Handle(handle), position,
                                    /*lpDistanceToMoveHigh=*/nullptr, FILE_BEGIN));
}

std::int32_t FilePosition(Handle handle, std::int32_t* position) {
  ::SetLastError(NO_ERROR);
  const DWORD at =
      ::SetFilePointer(Win32Handle(handle), 0, /*lpDistanceToMoveHigh=*/nullptr, FILE_CURRENT);
  const std::int32_t code = RefusalOf(at);
  if (code != 0) return code;
  // Positions past 2 GiB read back as negative numbers.
  *position = static_cast<std::int32_t>(at);
  return 0;
}

std::int32_t FileLength(Handle handle, std::int64_t* length) {
  DWORD high = 0;
  ::SetLastError(NO_ERROR);
  const DWORD low = ::GetFileSize(Win32Handle(handle), &high);
  const std::int32_t code = RefusalOf(low);
  if (code != 0) return code;
  *length = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
  return 0;
}

std::int32_t ReadFile(Handle handle, void* destination, std::int32_t count, std::int32_t* done) {
  DWORD got = 0;
  if (!::ReadFile(Win32Handle(handle), destination, static_cast<DWORD>(count), &got,
                  /*lpOverlapped=*/nullptr)) {
    return LastError();
  }
  *done = static_cast<std::int32_t>(got);
  return 0;
}

std::int32_t WriteFile(Handle handle, const void* source, std::int32_t count, std::int32_t* done) {
  DWORD put = 0;
  if (!::WriteFile(Win32Handle(handle), source, static_cast<DWORD>(count), &put,
                   /*lpOverlapped=*/nullptr)) {
    return LastError();
  }
  *done = static_cast<std::int32_t>(put);
  return 0;
}

std::int32_t CloseFile(Handle handle) {
  if (!::CloseHandle(Win32Handle(handle))) return LastError();
  return 0;
}

std::int32_t OpenStdOutput(Handle* handle, bool* isConsole) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == INVALID_HANDLE_VALUE || output == nullptr) return kCodeNoStdOutput;
  const DWORD type = ::GetFileType(output);
  if (type == FILE_TYPE_UNKNOWN) return kCodeNoStdOutput;
  *handle = reinterpret_cast<Handle>(output);
  *isConsole = type == FILE_TYPE_CHAR;
  return 0;
}

// Nothing to set up: a pipe whose reader has gone refuses the write (232 or
// 233) instead of ending the process, and standard output is written with
// WriteFile, never through the C runtime's text mode.
//
// A failure is not offered to UnhandledExceptionFilter before the report: its
// answer depends on the machine (an attached or registered debugger, error
// reporting), and when it keeps the failure the user would get no report and
// no exit status 1. Every failure ends with the report.
void StartUp() {}

// Large pages need a privilege that a console tool does not have.
void AdviseWholeUse(void* /*start*/, std::int32_t /*size*/) {}

void ModuleFileName(const void* location, char* text, std::int32_t capacity) {
  text[0] = '\0';
  MEMORY_BASIC_INFORMATION region;
  if (!QueryRegion(location, &region)) return;
  char path[MAX_PATH + 1];
  const DWORD length =
      ::GetModuleFileNameA(static_cast<HMODULE>(region.AllocationBase), path, sizeof path);
  if (length == 0 || length >= sizeof path) return;
  path[length] = '\0';
  const char* backslash = std::strrchr(path, '\\');
  const char* name = backslash != nullptr ? backslash + 1 : path;
  std::strncpy(text, name, static_cast<std::size_t>(capacity) - 1);
  text[capacity - 1] = '\0';
}

std::uint32_t ImageOffset(const void* location) {
  MEMORY_BASIC_INFORMATION region;
  if (!QueryRegion(location, &region)) return 0;
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(location) -
                                    reinterpret_cast<std::uintptr_t>(region.AllocationBase));
}

}  // namespace os::native
