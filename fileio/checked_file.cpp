/*
 * Wraps the OS layer's requests on one file so that each failure ends up in a per-thread code
 * instead of a return value. AttachName comes first, then an open or create, then seeks, reads and
 * writes, and Release last. CheckResult, called after each step, clears the code and throws it.
 */
#include "fileio/checked_file.h"

#include <cstring>

#include "fileio/failure.h"

namespace {

// One code per thread: CheckResult sees only failures recorded on the thread that calls it.
thread_local std::int32_t gPendingCode = 0;

// Records a failure of an operation; success leaves any earlier code alone.
void Record(std::int32_t code) {
  // As success does not clear the code, an unchecked failure survives later successful operations;
  // a later failure replaces it.
  if (code != 0) gPendingCode = code;
}

bool IsOpen(const TCheckedFile& file) {
  if (file.isOpen) return true;
  gPendingCode = kCodeNotOpen;
  return false;
}

// A count that the caller's room can take; otherwise the request is refused.
bool CountFits(std::int32_t room, std::int32_t count) {
  // Zero and exactly `room` pass; 1025 bytes for a room of 1024 are refused before any request is
  // made.
  if (count >= 0 && count <= room) return true;
  gPendingCode = kCodeBadCount;
  return false;
}

void Open(TCheckedFile& file, os::TOpenMode mode, os::Handle apart) {
  // Reopening closes the old handle first. If that close fails, its code stays pending even when
  // the new open succeeds.
  if (file.isOpen) Release(file);
  if (file.nameTooLong) {
    gPendingCode = kCodeNameTooLong;
    return;
  }
  os::Handle handle = os::kNoHandle;
  const std::int32_t code = os::OpenFile(file.name, mode, apart, &handle);
  if (code != 0) {
    gPendingCode = code;
    return;
  }
  file.handle = handle;
  file.isOpen = true;
}

}  // namespace

std::int32_t PendingFailureCode() {
  return gPendingCode;
}

void SetFailureCode(std::int32_t code) {
  gPendingCode = code;
}

void AttachName(TCheckedFile& file, const char* name) {
  const std::size_t length = std::strlen(name);
  // 259 characters still fit with their zero. At 260 the name is left empty and only the flag is
  // kept, which Open turns into kCodeNameTooLong.
  file.nameTooLong = length > static_cast<std::size_t>(kMaxNameLength);
  const std::size_t kept = file.nameTooLong ? 0 : length;
  std::memcpy(file.name, name, kept);
  file.name[kept] = '\0';
  // Set without looking at the old state, so a file that is still open must be released before it
  // is attached again, or its handle is lost.
  file.isOpen = false;
  file.handle = os::kNoHandle;
}

void OpenForUpdate(TCheckedFile& file) {
  Open(file, os::TOpenMode::kExisting, os::kNoHandle);
}

void CreateForUpdate(TCheckedFile& file, const TCheckedFile& apart) {
  Open(file, os::TOpenMode::kCreateAlways, apart.isOpen ? apart.handle : os::kNoHandle);
}

void SeekTo(TCheckedFile& file, std::int32_t position) {
  if (!IsOpen(file)) return;
  Record(os::SeekFile(file.handle, position));
}

std::int32_t CurrentPosition(TCheckedFile& file) {
  if (!IsOpen(file)) return -1;
  std::int32_t position = -1;
  const std::int32_t code = os::FilePosition(file.handle, &position);
  Record(code);
  return code == 0 ? position : -1;
}

std::int64_t CurrentSize(TCheckedFile& file) {
  if (!IsOpen(file)) return -1;
  std::int64_t length = -1;
  const std::int32_t code = os::FileLength(file.handle, &length);
  Record(code);
  return code == 0 ? length : -1;
}

void ReadBytes(TCheckedFile& file, void* destination, std::int32_t room, std::int32_t count) {
  if (!IsOpen(file) || !CountFits(room, count)) return;
  std::int32_t done = 0;
  const std::int32_t code = os::ReadFile(file.handle, destination, count, &done);
  if (code != 0) {
    gPendingCode = code;
  } else if (done != count) {
    gPendingCode = kCodeShortRead;
  }
}

void WriteBytes(TCheckedFile& file, const void* source, std::int32_t room, std::int32_t count) {
  if (!IsOpen(file) || !CountFits(room, count)) return;
  std::int32_t done = 0;
  const std::int32_t code = os::WriteFile(file.handle, source, count, &done);
  if (code != 0) {
    gPendingCode = code;
  } else if (done != count) {
    gPendingCode = kCodeShortWrite;
  }
}

void Release(TCheckedFile& file) {
  if (!IsOpen(file)) return;
  // Marked closed before the close is tried, so a failed close is not repeated on the same handle;
  // a second Release records kCodeNotOpen.
  file.isOpen = false;
  const os::Handle handle = file.handle;
  file.handle = os::kNoHandle;
  Record(os::CloseFile(handle));
}

// Not inlined: the return address is the check site.
__attribute__((noinline)) void CheckResult() {
  const std::int32_t code = gPendingCode;
  if (code == 0) return;
  // Cleared before the throw, so the same failure is not raised again by the next check.
  gPendingCode = 0;
  // May go out of scope with the throw, because Exception copies the message.
  char scratch[kIoMessageRoom];
  throw EInOutError(IoMessage(code, scratch), code, __builtin_return_address(0));
}
