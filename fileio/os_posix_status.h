// What the POSIX file requests (os_posix.cpp) ask of the system about a file
// before they trust it: its status, its mount, the folder of a name, and the
// two opens of an existing bitmap's name (a look that opens nothing for
// reading or writing, then the file looked at opened for update). Answered by
// the system's own part: os_posix_status.cpp on Linux (statx, which also
// tells the mount, and O_PATH), os_wasm.cpp in WebAssembly (node's own calls
// on the real descriptor: the runtime's fstat would look the descriptor's
// name up again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace os::native::status {

struct TFileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // type and permission bits, as st_mode
  std::uint64_t links = 0;
  std::int64_t size = 0;
  // The mount the file was reached through; 0 when the status does not tell.
  std::uint64_t mount = 0;
};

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
// fails with ENXIO, unopened. The descriptor, or -1 with errno set.
int LookAtName(const char* name);

// The file `looked` (from LookAtName) stands for, opened for reading and
// writing without waiting for a peer: on Linux the very file, whatever its
// name leads to by now (through /proc/self/fd; without /proc, `name` opened
// again with a symbolic link not followed, which the caller must find to be
// the file looked at). It may be `looked` itself where the look already
// opened the file for update. The descriptor, or -1 with errno set.
int OpenLookedAt(int looked, const char* name);

}  // namespace os::native::status
