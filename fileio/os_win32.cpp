// The operating-system requests on 32-bit Windows.
//
// Each function makes the one Win32 call its operation names. A refused call's
// number is GetLastError() taken right after it; the Windows numbers are the
// program's failure codes as they are, so there is no table here.
#include <windows.h>

#include <cstring>

#include "fileio/os.h"

namespace os {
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

}  // namespace

std::int32_t OpenFile(const char* name, TOpenMode mode, Handle* handle) {
  const DWORD disposition = mode == TOpenMode::kCreateAlways ? CREATE_ALWAYS : OPEN_EXISTING;
  const HANDLE opened =
      ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    /*lpSecurityAttributes=*/nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                    /*hTemplateFile=*/nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastError();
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

}  // namespace os
