// The few requests celdump makes of the operating system, declared once.
//
// Two files implement them: os_posix.cpp and os_win32.cpp; the build picks one.
// Every function here is one request to the operating system (the POSIX side
// adds a status query, or for a missing name a look at the working directory,
// where it has to give the same answer as the Windows call). None of them keeps any state of its
// own beyond what the system holds.
//
// A function that can fail returns 0 on success or the failure code, in the
// numbering of the Windows system errors (2 file not found, 5 access denied,
// 131 negative seek, ...), with 100 for a short read and 101 for a short write.
#pragma once

#include <cstdint>

namespace os {

// An open file or the standard output device, as the system knows it.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Codes of our own that the layer gives.
inline constexpr std::int32_t kShortRead = 100;
inline constexpr std::int32_t kShortWrite = 101;
inline constexpr std::int32_t kNoStdOutput = 105;

enum class TOpenMode { kExisting, kCreateAlways };

// Opens `name` (relative to the working directory) for reading and writing,
// shared for reading and writing with other openers. kExisting never creates a
// file; kCreateAlways creates it or empties an existing one. A file marked
// read-only, or a directory, is refused with 5 and left as it was.
//
// kExisting finds the file as Windows matches names, regardless of case: when
// no file bears exactly the plain name `name`, the one file of the working
// directory whose name equals it in any ASCII case is opened instead; with two
// or more of them, none is (2). kCreateAlways uses the exact name only.
std::int32_t OpenFile(const char* name, TOpenMode mode, Handle* handle);

// Sets the position to `position` bytes from the start; a negative position is
// refused with 131 and leaves the position where it was.
std::int32_t SeekFile(Handle handle, std::int32_t position);

// Gives the current position.
std::int32_t FilePosition(Handle handle, std::int32_t* position);

// Gives the file's true length (not cut to 32 bits).
std::int32_t FileLength(Handle handle, std::int64_t* length);

// One read of `count` bytes at the position; `*done` tells how many arrived.
// Fewer than `count` is not an error at this level.
std::int32_t ReadFile(Handle handle, void* destination, std::int32_t count, std::int32_t* done);

// One write of `count` bytes at the position; `*done` tells how many were taken.
std::int32_t WriteFile(Handle handle, const void* source, std::int32_t count, std::int32_t* done);

// Closes the handle; it is gone whatever the outcome.
std::int32_t CloseFile(Handle handle);

// The standard output handle and whether it is a console (a character device:
// each line is written as it ends). 105 when the process has no usable
// standard output or its device type cannot be told.
std::int32_t OpenStdOutput(Handle* handle, bool* isConsole);

// Process set-up before anything else runs (for example: a closed pipe must
// give a refused write, not end the process).
void StartUp();

// A hint, not a file request: the `size` bytes at `start` will be filled
// whole, so the system may back them with large pages (fewer first-touch
// faults for the 16 MiB pixel buffer). Cannot fail; may do nothing.
void AdviseWholeUse(void* start, std::int32_t size);

// The file name, without its directory, of the program module that holds
// `location` (a place in the code), into `text` (zero-terminated, cut to fit;
// empty when the system cannot tell).
void ModuleFileName(const void* location, char* text, std::int32_t capacity);

// The offset of `location` from the start of the loaded module that holds it.
std::uint32_t ImageOffset(const void* location);

}  // namespace os
