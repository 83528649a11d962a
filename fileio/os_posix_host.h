// What the POSIX open of a name (os_posix.cpp, for the Linux program and the
// WebAssembly program under node alike) asks of the system it runs on: a few
// calls on names and descriptors, each one request of the host. Answered on
// Linux by its system calls (os_posix_host.cpp: statx, which also tells the
// mount, O_PATH, /proc/self/fd), under node by node's own calls
// (os_wasm_node.cpp, each one call of os_wasm_node.js).
//
// A call that can fail answers as a system call does: -1 with errno set (or,
// where it says so, the errno itself).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace os::native::host {

struct TFileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // type and permission bits, as st_mode
  std::uint64_t links = 0;
  std::int64_t size = 0;
  // The mount the file was reached through; 0 when the status does not tell.
  std::uint64_t mount = 0;
};

// `name` opened for reading and writing (a symbolic link followed), never
// becoming the controlling terminal: the descriptor, or -1.
int OpenForUpdate(const char* name);

// `name` made, empty, for reading and writing, only where nothing stands at
// the name: -1 with EEXIST when something does (a symbolic link, even one that
// leads nowhere, too).
int CreateNew(const char* name);

// 0, or -1; the descriptor is gone either way.
int Close(int fd);

// The file open as `fd` emptied: 0, or -1.
int Truncate(int fd);

// Whether anything stands at `path` (a symbolic link followed).
bool Exists(const char* path);

// Room for a name of the working directory's listing, with its terminating
// zero.
inline constexpr std::size_t kEntryRoom = NAME_MAX + 1;
inline constexpr std::intptr_t kNoListing = -1;

// The names of the working directory, one at a time: OpenListing gives a
// listing (kNoListing when it cannot be read), NextName the next name in
// `name` (false at the end, or when it cannot be read further), CloseListing
// ends it.
std::intptr_t OpenListing();
bool NextName(std::intptr_t listing, char (&name)[kEntryRoom]);
void CloseListing(std::intptr_t listing);

// The file open as descriptor `fd`. 0, or the errno of the refusal.
int OfDescriptor(int fd, TFileStatus* status);

// The mount `fd` was reached through: the one its status tells, or, where the
// status does not tell it, the one the system tells another way; 0 when it
// cannot be told at all. The one fallback for every mount asked.
std::uint64_t MountOf(int fd, const TFileStatus& status);

// The mount of the folder that holds `name` (see FolderOf); 0 when it cannot
// be told.
std::uint64_t FolderMount(const char* name);

// Room for a folder's name in FolderOf.
inline constexpr std::size_t kFolderRoom = 4096;

// The folder that holds `name`: "." for a name without a directory part (the
// working directory), "/" for a name in the root folder, otherwise the part
// before the last slash, copied into `room`. nullptr when that part does not
// fit. The same on every system, so written here once.
inline const char* FolderOf(const char* name, char (&room)[kFolderRoom]) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) return ".";
  const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
  if (length >= sizeof room) return nullptr;
  std::memcpy(room, name, length);
  room[length] = '\0';
  return room;
}

// Looks at what stands at `name` itself, a symbolic link not followed, as a
// descriptor that neither reads nor writes (Linux: O_PATH), so that neither a
// FIFO's reader nor a device's driver sees an open. Where the system has no
// such descriptor, only a regular file is opened (for update, without
// waiting for a peer, a symbolic link not followed: ELOOP) and anything else
// fails with ENXIO, unopened. The descriptor, or -1.
int LookAtName(const char* name);

// The file `looked` (from LookAtName) stands for, opened for reading and
// writing without waiting for a peer (nor for a lease's holder: EWOULDBLOCK):
// on Linux the very file, whatever its name leads to by now (through
// /proc/self/fd; without /proc, `name` opened again with a symbolic link not
// followed, which the caller must find to be the file looked at). It is
// `looked` itself where the look already opened the file for update. The
// descriptor, or -1.
int OpenLookedAt(int looked, const char* name);

}  // namespace os::native::host
