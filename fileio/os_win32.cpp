// The operating-system requests on 32-bit Windows (os_native.h).
//
// Each function makes the one Win32 call its operation names, except the
// create of a file whose name exists, which first makes sure that it is a
// plain file of its own and then puts a fresh file in its place
// (CreateAlways), and the module's name. A refused call's number is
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

// What the check of an existing name judges, worked out once and handed from
// step to step. Every path is in wide characters, so that a folder of any
// name is told (the ANSI calls cannot name a folder whose letters are outside
// the code page). Each path takes 64 KiB: the one record lies in static
// storage (CreateAlways's), not on the stack of a 32-bit program.
struct TJudged {
  // The name as CreateFileA reads it: the program's names are converted from
  // the ANSI code page (CP_ACP) by every "A" call of the file system, since
  // the program never switches the file calls to the OEM code page.
  wchar_t name[kPathRoom];
  // Its full path, and in it the name's last part (`leaf`).
  wchar_t full[kPathRoom];
  const wchar_t* leaf;
  // The folder's path as the name gives it (the full path up to `leaf`).
  wchar_t folder[kPathRoom];
  // The final paths (every link on the way followed) of the folder, of the
  // file opened to be judged, and of the file found again at that path.
  wchar_t folderPath[kPathRoom];
  wchar_t filePath[kPathRoom];
  wchar_t againPath[kPathRoom];
  // The fresh file that takes the name's place.
  wchar_t fresh[kPathRoom];
};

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

// The name in wide characters, its full path, its last part and its folder;
// false when one cannot be worked out.
bool Describe(const char* name, TJudged* judged) {
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, judged->name, kPathRoom) == 0) {
    return false;
  }
  wchar_t* leaf = nullptr;
  const DWORD length = ::GetFullPathNameW(judged->name, kPathRoom, judged->full, &leaf);
  if (length == 0 || length >= kPathRoom || leaf == nullptr) return false;
  judged->leaf = leaf;
  const std::size_t folderLength = static_cast<std::size_t>(leaf - judged->full);
  std::wmemcpy(judged->folder, judged->full, folderLength);
  judged->folder[folderLength] = L'\0';
  return true;
}

// The attributes that a plain file of its own, which may be replaced, has
// none of. Hidden and system files are refused, as Windows' own create that
// empties a file (CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL) refuses them. A
// read-only file is written by nobody on Windows; its replacing is refused
// here, since the move over it is not refused everywhere (wine 8 makes it).
constexpr DWORD kNotPlainAttributes = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_READONLY;

// Whether the existing name looks like a plain file before it is opened: its
// attributes (those of a link itself, where the system shows links) are
// those of a file with none of kNotPlainAttributes. Wine answers no
// attributes for a FIFO, a device or a socket, which are so refused unopened.
bool LooksPlain(const TJudged& judged) {
  const DWORD attributes = ::GetFileAttributesW(judged.full);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotPlainAttributes) == 0;
}

// ERROR_NO_SUCH_DEVICE: the name leads to a device that does not exist.
constexpr std::int32_t kNoSuchDevice = 433;

// Opens the existing name to judge it: for its attributes only, a reparse
// point not followed, so that nothing is read or written and a FIFO put there
// since the look has no writer (wine opens a FIFO with write access, which
// releases its reader). 0, or why not: a name gone since the look (2, 3) or,
// under wine, a socket (no such device) is not a plain file (5); another
// refusal is the system's answer to an open, passed on as every open's is
// (too many open files: 4).
std::int32_t OpenToJudge(const TJudged& judged, HANDLE* opened) {
  *opened = ::CreateFileW(judged.full, FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, /*hTemplateFile=*/nullptr);
  if (*opened != INVALID_HANDLE_VALUE) return 0;
  const std::int32_t code = LastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == kNoSuchDevice) {
    return kCodeNotPlainFile;
  }
  return code;
}

// Whether the folder's entry `leaf` is the file whose final name is
// `finalLeaf`, which differs from it in case only. On a file system that
// matches names regardless of case it is, and the entry bears the final
// name's case; where names differ by case, the entry of exactly the name
// asked for is another file (or a link to one).
bool EntryBearsName(const TJudged& judged, const wchar_t* finalLeaf) {
  if (std::wcspbrk(judged.leaf, L"*?") != nullptr) return false;
  WIN32_FIND_DATAW entry;
  const HANDLE search = ::FindFirstFileW(judged.full, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return std::wcscmp(entry.cFileName, finalLeaf) == 0;
}

// Whether the file at the opened file's final path is `file` (opened without
// following a reparse point, only to ask who it is), and its final path is
// that path again: the file the final path names now is the one that was
// opened and judged. Wine works an opened file's path out in a step of its
// own after the open, so that a name swapped for a link in between gives the
// path of a file that was not opened; this catches that, unless the name is
// swapped back to the link for this open and to the plain file again for its
// path, which it then follows (the fresh file moved over the name writes
// through nothing even then).
bool StillAt(TJudged* judged, const BY_HANDLE_FILE_INFORMATION& file) {
  const HANDLE again = ::CreateFileW(judged->filePath, FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     /*hTemplateFile=*/nullptr);
  if (again == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION found;
  const bool same = ::GetFileInformationByHandle(again, &found) && SameFile(found, file) &&
                    FinalPath(again, judged->againPath) &&
                    std::wcscmp(judged->againPath, judged->filePath) == 0;
  ::CloseHandle(again);
  return same;
}

// Whether `opened` (whose information is `file`) is the file that bears the
// name in its folder, and not one that a link at the name leads to: its final
// path is the final path of the name's folder followed by the name, and that
// path leads to it still. Needed where a symbolic link is opened as its
// target whatever the flags and shows no reparse point (wine does so with a
// unix symbolic link to a file).
bool BearsTheName(HANDLE opened, const BY_HANDLE_FILE_INFORMATION& file, TJudged* judged) {
  const HANDLE folder =
      ::CreateFileW(judged->folder, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                    /*hTemplateFile=*/nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const bool folderKnown = FinalPath(folder, judged->folderPath);
  ::CloseHandle(folder);
  if (!folderKnown || !FinalPath(opened, judged->filePath)) return false;
  const std::size_t known = std::wcslen(judged->folderPath);
  if (known == 0 || std::wcsncmp(judged->filePath, judged->folderPath, known) != 0) return false;
  const wchar_t* rest = judged->filePath + known;
  // A folder's final path ends with a backslash only at a drive's root.
  if (judged->folderPath[known - 1] != L'\\') {
    if (*rest != L'\\') return false;
    ++rest;
  }
  if (std::wcscmp(rest, judged->leaf) != 0) {
    const bool caseOnly =
        ::CompareStringOrdinal(rest, -1, judged->leaf, -1, /*bIgnoreCase=*/TRUE) == CSTR_EQUAL;
    if (!caseOnly || !EntryBearsName(*judged, rest)) return false;
  }
  return StillAt(judged, file);
}

// Whether the existing name, opened as `opened` without following a reparse
// point, is a plain file of its own: a disk file of one link that is not the
// file open as `apart`, and that bears the name in its folder. Every step
// that cannot be made (the system does not answer) refuses the name as well.
bool PlainFileOfItsOwn(HANDLE opened, Handle apart, TJudged* judged) {
  if (::GetFileType(opened) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION file;
  if (!::GetFileInformationByHandle(opened, &file)) return false;
  if ((file.dwFileAttributes & kNotPlainAttributes) != 0 || file.nNumberOfLinks != 1) return false;
  if (apart != kNoHandle) {
    BY_HANDLE_FILE_INFORMATION other;
    if (!::GetFileInformationByHandle(Win32Handle(apart), &other)) return false;
    if (SameFile(other, file)) return false;
  }
  return BearsTheName(opened, file, judged);
}

// How many fresh names are tried when one is taken already.
constexpr int kFreshTries = 16;

// Creates the fresh file beside the name, under a name of its own in the same
// folder (the name, the process and a number: no other run takes it), with
// CREATE_NEW, which never follows a link. Shared for deleting too, which the
// move over the name needs while it is open. Under wine the move finds the
// fresh file again by its name, following a link: a process that swapped
// that name for a link in the moment between could have what the link leads
// to moved to the bitmap's name (moved, not written).
std::int32_t CreateFresh(TJudged* judged, HANDLE* fresh) {
  const unsigned long process = ::GetCurrentProcessId();
  std::int32_t code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kFreshTries && code == ERROR_FILE_EXISTS; ++attempt) {
    const int length =
        std::swprintf(judged->fresh, kPathRoom, L"%ls.%lx-%d.new", judged->full, process, attempt);
    if (length < 0) return kCodeNameTooLong;
    *fresh = ::CreateFileW(judged->fresh, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           /*lpSecurityAttributes=*/nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           /*hTemplateFile=*/nullptr);
    code = *fresh == INVALID_HANDLE_VALUE ? LastError() : 0;
  }
  // Every fresh name taken (planted there, since CREATE_NEW never reuses one):
  // the name cannot be replaced.
  return code == ERROR_FILE_EXISTS ? kCodeNotPlainFile : code;
}

// Puts a fresh file in the existing name's place: created beside it and moved
// over the name, which replaces the folder's entry, whatever stands there
// now, and writes through nothing. The create's refusal is the system's, as
// for a new name (a folder that may not be written: 5; a full disk: 112). A
// move the system refuses is a name that cannot be replaced, refused with 5
// whatever the system's code: a read-only file, a folder or, under wine, a
// file open elsewhere (5 each), and under wine a name that moves while it is
// replaced (8); the fresh file is then closed and removed.
std::int32_t ReplaceName(TJudged* judged, Handle* handle) {
  HANDLE fresh = INVALID_HANDLE_VALUE;
  const std::int32_t code = CreateFresh(judged, &fresh);
  if (code != 0) return code;
  if (!::MoveFileExW(judged->fresh, judged->full, MOVEFILE_REPLACE_EXISTING)) {
    ::CloseHandle(fresh);
    ::DeleteFileW(judged->fresh);
    return kCodeNotPlainFile;
  }
  *handle = reinterpret_cast<Handle>(fresh);
  return 0;
}

// The check of an existing name, in its steps: described, looked at, opened
// to be judged and judged; the judged file is closed before the move (wine
// does not replace a file that is open).
std::int32_t ReplaceExisting(const char* name, Handle apart, TJudged* judged, Handle* handle) {
  if (!Describe(name, judged) || !LooksPlain(*judged)) return kCodeNotPlainFile;
  HANDLE opened = INVALID_HANDLE_VALUE;
  const std::int32_t code = OpenToJudge(*judged, &opened);
  if (code != 0) return code;
  const bool plain = PlainFileOfItsOwn(opened, apart, judged);
  ::CloseHandle(opened);
  if (!plain) return kCodeNotPlainFile;
  return ReplaceName(judged, handle);
}

std::int32_t CreateAlways(const char* name, Handle apart, Handle* handle) {
  // A new file needs no further look. With FILE_FLAG_OPEN_REPARSE_POINT a
  // link at the name is not followed, not even one that leads nowhere: the
  // name exists (80).
  HANDLE opened = INVALID_HANDLE_VALUE;
  const std::int32_t code =
      Open(name, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, &opened);
  if (code == ERROR_FILE_EXISTS) {
    static TJudged judged;
    return ReplaceExisting(name, apart, &judged, handle);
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

// The module's path is asked in wide characters, into room for the longest
// path, so that a program started from a path of any length is named (the
// ANSI call cuts a path at the buffer it is given); the file name alone is
// then given in the ANSI code page and cut to fit the caller's buffer.
void ModuleFileName(const void* location, char* text, std::int32_t capacity) {
  text[0] = '\0';
  MEMORY_BASIC_INFORMATION region;
  if (!QueryRegion(location, &region)) return;
  // Room for a path of any length the system allows, not only MAX_PATH: a
  // program started from a longer path still names itself. Static
  // (32 KiB): only the failure report asks, once.
  static char path[kPathRoom];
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
