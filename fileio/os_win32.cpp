// The operating-system requests on 32-bit Windows (os_native.h).
//
// Each function makes the one Win32 call its operation names, except the
// create of a file whose name exists (CreateAlways: LookAtName, then
// JudgeExisting, that it is a plain file of its own, then TakeJudged, a
// fresh file renamed over it through its own handle), and the module's name.
// A refused call's number is GetLastError() taken right after it; the
// Windows numbers are the program's failure codes as they are, so there is
// no table here.
// mingw-w64's windows.h declares what the rename and delete through a handle
// need (FILE_RENAME_INFO, FileRenameInfo, FILE_DISPOSITION_INFO, FileNameInfo).
#include <windows.h>
// After windows.h: RtlGenRandom (advapi32's SystemFunction036).
#include <ntsecapi.h>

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

// Room for a full path, or the path of an open file, in wide characters: the
// longest path the system can give.
constexpr DWORD kPathRoom = 32768;

// What the check of an existing name works out once and hands from step to
// step: wide paths, so that a folder of any name is told (the ANSI calls
// cannot name letters outside the code page). 64 KiB a path: the record lies
// in static storage (CreateAlways's), not on a 32-bit program's stack.
struct TJudged {
  // The name as CreateFileA reads it (the "A" calls convert from CP_ACP).
  wchar_t name[kPathRoom];
  // Its full path, and in it the name's last part and the folder up to it.
  wchar_t full[kPathRoom];
  const wchar_t* leaf;
  wchar_t folder[kPathRoom];
  // The paths of the open folder and of the open file, as the system tells
  // them from the volume's root, and that of the file found again at the name.
  wchar_t folderPath[kPathRoom];
  wchar_t filePath[kPathRoom];
  wchar_t againPath[kPathRoom];
  // The fresh file that takes the name's place, and its path as the system
  // tells it.
  wchar_t fresh[kPathRoom];
  wchar_t freshPath[kPathRoom];
  // Room for a name asked of an open file, or given to rename one.
  union {
    FILE_NAME_INFO asked;
    FILE_RENAME_INFO rename;
    unsigned char room[sizeof(FILE_RENAME_INFO) + kPathRoom * sizeof(wchar_t)];
  } record;
};

// The path of an open file or folder from its volume's root, links on the way
// followed; false when the system does not tell it. Asked as the file's name
// information: wine's final path of a file is cut at 260 characters.
bool PathOf(HANDLE handle, TJudged* judged, wchar_t (&path)[kPathRoom]) {
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, &judged->record,
                                      sizeof judged->record)) {
    return false;
  }
  const std::size_t length = judged->record.asked.FileNameLength / sizeof(wchar_t);
  if (length == 0 || length >= kPathRoom) return false;
  std::wmemcpy(path, judged->record.asked.FileName, length);
  path[length] = L'\0';
  return true;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Whether the files open as `a` and `b` are one file; false when the system
// does not tell.
bool SameOpenFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
         SameFile(first, second);
}

// The part of `path` after the folder's path `folderPath` and its separator;
// nullptr when `path` does not lie in that folder. A folder's path ends with
// a backslash only at a drive's root.
const wchar_t* InFolder(const wchar_t* folderPath, const wchar_t* path) {
  const std::size_t known = std::wcslen(folderPath);
  if (known == 0 || std::wcsncmp(path, folderPath, known) != 0) return nullptr;
  const wchar_t* rest = path + known;
  if (folderPath[known - 1] != L'\\') {
    if (*rest != L'\\') return nullptr;
    ++rest;
  }
  return rest;
}

// Opens `path` for its attributes only, a reparse point not followed: nothing
// is read or written, and a FIFO gets no writer (wine opens one with write
// access, which would release its reader).
HANDLE OpenForAttributes(const wchar_t* path) {
  return ::CreateFileW(path, FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       /*hTemplateFile=*/nullptr);
}

void CloseOpened(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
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

// The attributes a plain file of its own has none of. Hidden and system files
// are refused as Windows' own CREATE_ALWAYS refuses them; read-only ones since
// a rename over them is not refused everywhere (wine 8 makes it).
constexpr DWORD kNotPlainAttributes = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_READONLY;

// ERROR_NO_SUCH_DEVICE: the name leads to a device that does not exist.
constexpr std::int32_t kNoSuchDevice = 433;

// What stands at the name, looked at without opening it for reading or
// writing: its attributes (wine gives a FIFO, a device or a socket none, so
// they are refused unopened), then the name opened for its attributes only.
// 0, or why not: a name gone since the look (2, 3) or, under wine, a socket
// (433) is not a plain file (5); another refusal is the system's answer to an
// open (too many open files: 4).
std::int32_t LookAtName(const TJudged& judged, HANDLE* opened) {
  const DWORD attributes = ::GetFileAttributesW(judged.full);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotPlainAttributes) != 0) {
    return kCodeNotPlainFile;
  }
  *opened = OpenForAttributes(judged.full);
  if (*opened != INVALID_HANDLE_VALUE) return 0;
  const std::int32_t code = LastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == kNoSuchDevice) {
    return kCodeNotPlainFile;
  }
  return code;
}

// Whether the folder's entry `leaf` is the file whose name is `found`, which
// differs from it in case only: where names differ by case, the entry of
// exactly the name asked for is another file (or a link to one).
bool EntryBearsName(const TJudged& judged, const wchar_t* found) {
  if (std::wcspbrk(judged.leaf, L"*?") != nullptr) return false;
  WIN32_FIND_DATAW entry;
  const HANDLE search = ::FindFirstFileW(judged.full, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return std::wcscmp(entry.cFileName, found) == 0;
}

// Whether the file open as `opened` (whose information is `file`) bears the
// name in its folder, and is not one that a link at the name leads to: its
// path is the folder's followed by the name, and the name, opened again, is
// that file at that path. Wine opens a unix symbolic link as its target
// whatever the flags, and works the path out after the open, in a step of its
// own.
bool BearsTheName(HANDLE opened, const BY_HANDLE_FILE_INFORMATION& file, HANDLE folder,
                  HANDLE again, TJudged* judged) {
  if (folder == INVALID_HANDLE_VALUE || !PathOf(folder, judged, judged->folderPath) ||
      !PathOf(opened, judged, judged->filePath)) {
    return false;
  }
  const wchar_t* rest = InFolder(judged->folderPath, judged->filePath);
  if (rest == nullptr) return false;
  if (std::wcscmp(rest, judged->leaf) != 0) {
    const bool caseOnly =
        ::CompareStringOrdinal(rest, -1, judged->leaf, -1, /*bIgnoreCase=*/TRUE) == CSTR_EQUAL;
    if (!caseOnly || !EntryBearsName(*judged, rest)) return false;
  }
  BY_HANDLE_FILE_INFORMATION found;
  return again != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(again, &found) &&
         SameFile(found, file) && PathOf(again, judged, judged->againPath) &&
         std::wcscmp(judged->againPath, judged->filePath) == 0;
}

// The rule on what was looked at: 0 when the file open as `opened` is a plain
// file of its own (a disk file of one link, not the file open as `apart`,
// bearing the name in its folder), otherwise 5. A step the system does not
// answer refuses the name too.
std::int32_t JudgeExisting(HANDLE opened, Handle apart, HANDLE folder, HANDLE again,
                           TJudged* judged) {
  if (::GetFileType(opened) != FILE_TYPE_DISK) return kCodeNotPlainFile;
  BY_HANDLE_FILE_INFORMATION file;
  if (!::GetFileInformationByHandle(opened, &file)) return kCodeNotPlainFile;
  if ((file.dwFileAttributes & kNotPlainAttributes) != 0 || file.nNumberOfLinks != 1) {
    return kCodeNotPlainFile;
  }
  if (apart != kNoHandle) {
    BY_HANDLE_FILE_INFORMATION other;
    if (!::GetFileInformationByHandle(Win32Handle(apart), &other) || SameFile(other, file)) {
      return kCodeNotPlainFile;
    }
  }
  return BearsTheName(opened, file, folder, again, judged) ? 0 : kCodeNotPlainFile;
}

// The existing name looked at and judged; every handle this opens is closed
// here, before the fresh file takes the name (wine does not replace a file
// that is open).
std::int32_t LookAndJudge(Handle apart, TJudged* judged) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  std::int32_t code = LookAtName(*judged, &opened);
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE again = INVALID_HANDLE_VALUE;
  if (code == 0) {
    folder =
        ::CreateFileW(judged->folder, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                      /*hTemplateFile=*/nullptr);
    again = OpenForAttributes(judged->full);
    code = JudgeExisting(opened, apart, folder, again, judged);
  }
  CloseOpened(again);
  CloseOpened(folder);
  CloseOpened(opened);
  return code;
}

// How many fresh names are tried when one is taken already.
constexpr int kFreshTries = 4;

// Creates the fresh file beside the name under a name no one can guess (64
// bits from the system's generator) with CREATE_NEW, which never follows a
// link; open for deleting, which its rename needs. The create's refusal is
// the system's, as for a new name (a folder that may not be written: 5; no
// room or no inode left: 112).
std::int32_t CreateFresh(TJudged* judged, HANDLE* fresh) {
  std::int32_t code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kFreshTries && code == ERROR_FILE_EXISTS; ++attempt) {
    unsigned long long random = 0;
    if (!::RtlGenRandom(&random, sizeof random)) return kCodeNotPlainFile;
    const int length =
        std::swprintf(judged->fresh, kPathRoom, L"%ls.%016llx.new", judged->full, random);
    if (length < 0) return kCodeNameTooLong;
    *fresh = ::CreateFileW(judged->fresh, GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           /*lpSecurityAttributes=*/nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           /*hTemplateFile=*/nullptr);
    code = *fresh == INVALID_HANDLE_VALUE ? LastError() : 0;
  }
  return code == ERROR_FILE_EXISTS ? kCodeNotPlainFile : code;
}

// Whether the fresh file lies where it was created: wine renames and deletes
// a file by the path it worked out after the create, which a name swapped for
// a link in that moment makes the link's target.
bool FreshWhereCreated(HANDLE fresh, TJudged* judged) {
  if (!PathOf(fresh, judged, judged->freshPath)) return false;
  const wchar_t* rest = InFolder(judged->folderPath, judged->freshPath);
  // The fresh name is the full name and more: its last part begins where the
  // name's does.
  const wchar_t* freshLeaf = judged->fresh + (judged->leaf - judged->full);
  return rest != nullptr && std::wcscmp(rest, freshLeaf) == 0;
}

// The fresh file renamed over the name through its handle, replacing
// whatever stands there, never naming the fresh file again.
bool RenameOver(HANDLE fresh, TJudged* judged) {
  const std::size_t length = std::wcslen(judged->full);
  std::memset(&judged->record.rename, 0, sizeof judged->record.rename);
  judged->record.rename.ReplaceIfExists = TRUE;
  judged->record.rename.RootDirectory = nullptr;
  judged->record.rename.FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
  std::wmemcpy(judged->record.rename.FileName, judged->full, length + 1);
  return ::SetFileInformationByHandle(
      fresh, FileRenameInfo, &judged->record.rename,
      static_cast<DWORD>(sizeof judged->record.rename + length * sizeof(wchar_t)));
}

// Deletes the fresh file through its handle, when its handle is closed.
void DeleteFresh(HANDLE fresh) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  ::SetFileInformationByHandle(fresh, FileDispositionInfo, &disposition, sizeof disposition);
}

// The steps of TakeJudged on the open fresh file: 0 when it bears the name.
std::int32_t TakeFresh(HANDLE fresh, TJudged* judged) {
  // Where it is not, it is left as it is: deleting it could delete another.
  if (!FreshWhereCreated(fresh, judged)) return kCodeNotPlainFile;
  // A rename refused (a read-only file, a folder, a mount point, a file open
  // elsewhere) refuses the name.
  if (!RenameOver(fresh, judged)) {
    DeleteFresh(fresh);
    return kCodeNotPlainFile;
  }
  // Wine renames what stands at the fresh file's path by then, a link too:
  // the name must lead to the file open here before any byte is written.
  const HANDLE found = OpenForAttributes(judged->full);
  const bool leads = found != INVALID_HANDLE_VALUE && SameOpenFile(found, fresh);
  CloseOpened(found);
  return leads ? 0 : kCodeNotPlainFile;
}

// The judged name taken by a fresh file: created beside it, renamed over it
// through its handle, and found at the name. The fresh file's handle is the
// bitmap's, or closed here.
std::int32_t TakeJudged(TJudged* judged, Handle* handle) {
  HANDLE fresh = INVALID_HANDLE_VALUE;
  std::int32_t code = CreateFresh(judged, &fresh);
  if (code == 0) code = TakeFresh(fresh, judged);
  if (code != 0) {
    CloseOpened(fresh);
    return code;
  }
  *handle = reinterpret_cast<Handle>(fresh);
  return 0;
}

std::int32_t CreateAlways(const char* name, Handle apart, Handle* handle) {
  // A new name needs no further look. With FILE_FLAG_OPEN_REPARSE_POINT a
  // link at the name, even one that leads nowhere, is not followed: the name
  // exists (80).
  HANDLE opened = INVALID_HANDLE_VALUE;
  std::int32_t code =
      Open(name, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, &opened);
  if (code == ERROR_FILE_EXISTS) {
    static TJudged judged;
    if (!Describe(name, &judged)) return kCodeNotPlainFile;
    code = LookAndJudge(apart, &judged);
    return code != 0 ? code : TakeJudged(&judged, handle);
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

// The module's path, asked in the ANSI code page (the report's text is
// ANSI) into room for the longest path the system allows, not only MAX_PATH:
// the call cuts a path at the buffer it is given, and a program started from
// a longer path still names itself. Its file name alone is then cut to fit
// the caller's buffer.
void ModuleFileName(const void* location, char* text, std::int32_t capacity) {
  text[0] = '\0';
  MEMORY_BASIC_INFORMATION region;
  if (!QueryRegion(location, &region)) return;
  // Static (32 KiB): only the failure report asks, once.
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
