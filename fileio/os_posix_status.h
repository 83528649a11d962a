// The status of a file as the POSIX file requests (os_posix.cpp) judge it,
// answered by the system's own part: os_posix_status.cpp on Linux (statx,
// which also tells the mount), os_wasm.cpp in WebAssembly (node's own calls
// on the real descriptor: the runtime's fstat would look the descriptor's
// name up again).
#pragma once

#include <cstdint>

namespace os::native {

struct TFileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // type and permission bits, as st_mode
  std::uint64_t links = 0;
  std::int64_t size = 0;
  // The mount the file was reached through; 0 when the system does not tell.
  std::uint64_t mount = 0;
};

// The file open as descriptor `fd`. 0, or the errno of the refusal.
int DescriptorStatus(int fd, TFileStatus* status);

// What stands at `name` itself: a symbolic link is not followed. 0, or errno.
int NameStatus(const char* name, TFileStatus* status);

// Opens `name`, which exists, for reading and writing without following a
// symbolic link and without waiting for a peer (O_NOFOLLOW, O_NONBLOCK,
// O_NOCTTY, O_CLOEXEC). The descriptor, or -1 with errno set.
int OpenNameItself(const char* name);

// The mount of the file open as `fd`, asked another way where its status did
// not tell it; 0 when the system does not tell it at all.
std::uint64_t DescriptorMount(int fd);

// The mount of the folder that holds `name` (the working directory for a name
// without a directory part); 0 when the system does not tell or cannot say.
std::uint64_t FolderMount(const char* name);

}  // namespace os::native
