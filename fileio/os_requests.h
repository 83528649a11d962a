// The OS requests, listed once (what they answer in general: os.h).
//
// A list of declarations, not a header of its own: it has no include guard and
// is included inside a namespace that already has Handle and TOpenMode, once
// for each namespace that declares the requests. os.h declares them in
// namespace os, for the program. The test build of the program puts a layer in
// front of the system that gives the os:: requests itself and hands each one
// on to the real request; it declares the real ones from this list again, in
// a namespace of their own.

// Opens `name` (relative to the working directory) for reading and writing,
// shared for reading and writing with other openers. kExisting never creates a
// file; kCreateAlways creates it or empties an existing one. A file marked
// read-only, or a directory, is refused with 5 and left as it was.
//
// kExisting finds the file as Windows matches names, regardless of case: when
// no file bears exactly the plain name `name`, the one file of the working
// directory whose name equals it in any ASCII case is opened instead; with two
// or more of them, none is (2). It follows symbolic links. `apart` is not
// used (kNoHandle).
//
// kCreateAlways uses the exact name only, and empties an existing name only
// when it is a plain file of its own: a regular file, not a symbolic link (nor
// any other reparse point on Windows), with exactly one link, and not the file
// open as `apart` (the volume; kNoHandle: none). Any other existing name (a
// link of any kind, dangling or not, a hard link, `apart` under another name,
// a FIFO, a socket, a device) is refused with 5 before anything is emptied or
// created, and nothing is written through it.
std::int32_t OpenFile(const char* name, TOpenMode mode, Handle apart, Handle* handle);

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
