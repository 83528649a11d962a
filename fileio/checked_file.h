// The checked file: byte-addressed access to one file, one request of the OS
// layer (os.h) per operation and no buffer of its own. Each of those is one
// request to the operating system but the create of an existing name
// (CreateForUpdate), which judges what stands there first (see os.h).
//
// An operation never throws: when it fails it records a failure code, the
// pending failure code, and returns. The caller calls CheckResult() right after
// every operation but AttachName, and CheckResult turns a recorded code into an
// EInOutError. Every call of CheckResult is a check site of its own: the failure
// report names the place just after it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "fileio/failure_codes.h"
#include "fileio/os.h"

// The longest name a checked file holds; a longer one is refused (kCodeNameTooLong).
inline constexpr std::int32_t kMaxNameLength = 259;

struct TCheckedFile {
  char name[kMaxNameLength + 1];
  bool nameTooLong;
  bool isOpen;
  os::Handle handle;
};

// The pending failure code of the running thread; 0 means none.
std::int32_t PendingFailureCode();
// Records `code` as the pending failure code (replacing any code before it).
void SetFailureCode(std::int32_t code);

void AttachName(TCheckedFile& file, const char* name);
void OpenForUpdate(TCheckedFile& file);
// Creates the named file, or empties an existing one that is a plain file of
// its own: a regular file, not a link, with one link only, and not the file
// `apart` has open (the volume; a closed `apart` stands for none). Any other
// existing name is refused with 5 (kCodeNotPlainFile) and left as it was.
void CreateForUpdate(TCheckedFile& file, const TCheckedFile& apart);
void SeekTo(TCheckedFile& file, std::int32_t position);
std::int32_t CurrentPosition(TCheckedFile& file);
// The file's true length; -1 on failure.
std::int64_t CurrentSize(TCheckedFile& file);
void ReadBytes(TCheckedFile& file, void* destination, std::int32_t room, std::int32_t count);
void WriteBytes(TCheckedFile& file, const void* source, std::int32_t room, std::int32_t count);
void Release(TCheckedFile& file);

// Reads `count` bytes into `destination`, which is a plain object or array:
// its size is the room the read may fill.
template <class T>
void ReadExact(TCheckedFile& file, T& destination, std::int32_t count) {
  static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
  static_assert(sizeof(T) <= INT32_MAX);
  ReadBytes(file, &destination, static_cast<std::int32_t>(sizeof(T)), count);
}

template <class T>
void WriteExact(TCheckedFile& file, const T& source, std::int32_t count) {
  static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
  static_assert(sizeof(T) <= INT32_MAX);
  WriteBytes(file, &source, static_cast<std::int32_t>(sizeof(T)), count);
}

// Returns when no failure code is pending; otherwise takes the code and raises
// an EInOutError located just after this call.
void CheckResult();
