// What the POSIX open (os_posix.cpp) asks of its host (os_posix_host.h),
// answered under node: each one call of node's own, in os_wasm_node.js. Those
// answer as system calls do: a descriptor or 0, or -1 when node refused, the
// refusal's errno name then told by celdump_host_refusal, which is turned
// into errno here (os_errno_codes.h).
#include <cerrno>
#include <cstdint>

#include "fileio/os_posix_host.h"
#include "fileio/os_wasm_host.h"

extern "C" {
// `name` opened for update; with `create`, made anew where nothing stands.
std::int32_t celdump_host_open_name(const char* name, std::int32_t create);
std::int32_t celdump_host_truncate(std::int32_t fd);
std::int32_t celdump_host_exists(const char* path);
std::int32_t celdump_host_listing_open();
// 1 with the next name in `text`, 0 at the end.
std::int32_t celdump_host_listing_next(std::int32_t listing, char* text, std::int32_t capacity);
void celdump_host_listing_close(std::int32_t listing);
// The status as 32-bit fields: device and inode (two halves each, the low
// one first), mode, links, and the size (two halves).
std::int32_t celdump_host_status(std::int32_t fd, std::uint32_t* fields);
// The mount `fd` was reached through, and that of the folder `path`, as node
// can tell them; 0 when it cannot.
std::uint32_t celdump_host_mount(std::int32_t fd);
std::uint32_t celdump_host_folder_mount(const char* path);
std::int32_t celdump_host_look_at_name(const char* name);
std::int32_t celdump_host_open_looked_at(std::int32_t looked, const char* name);
}

namespace os::native::host {
namespace {

// A host's answer as a system call's: where node refused, errno set.
int Answer(std::int32_t answer) {
  if (answer < 0) {
    char name[kRefusalRoom];
    HostRefusal(name);
    errno = ErrnoOfName(name);
  }
  return answer;
}

std::uint64_t Wide(const std::uint32_t* halves) {
  return (static_cast<std::uint64_t>(halves[1]) << 32) | halves[0];
}

}  // namespace

int OpenForUpdate(const char* name) {
  return Answer(celdump_host_open_name(name, 0));
}

int CreateNew(const char* name) {
  return Answer(celdump_host_open_name(name, 1));
}

int Close(int fd) {
  if (celdump_host_close(fd) == 0) return 0;
  return Answer(-1);
}

int Truncate(int fd) {
  return Answer(celdump_host_truncate(fd));
}

bool Exists(const char* path) {
  return celdump_host_exists(path) == 0;
}

std::intptr_t OpenListing() {
  const std::int32_t listing = celdump_host_listing_open();
  return listing >= 0 ? listing : kNoListing;
}

bool NextName(std::intptr_t listing, char (&name)[kEntryRoom]) {
  return celdump_host_listing_next(static_cast<std::int32_t>(listing), name,
                                   static_cast<std::int32_t>(sizeof name)) == 1;
}

void CloseListing(std::intptr_t listing) {
  celdump_host_listing_close(static_cast<std::int32_t>(listing));
}

int OfDescriptor(int fd, TFileStatus* status) {
  std::uint32_t fields[8] = {};
  if (Answer(celdump_host_status(fd, fields)) < 0) return errno;
  status->device = Wide(fields);
  status->inode = Wide(fields + 2);
  status->mode = fields[4];
  status->links = fields[5];
  status->size = static_cast<std::int64_t>(Wide(fields + 6));
  // Node's status tells no mount.
  status->mount = 0;
  return 0;
}

std::uint64_t MountOf(int fd, const TFileStatus& status) {
  return status.mount != 0 ? status.mount : celdump_host_mount(fd);
}

std::uint64_t FolderMount(const char* name) {
  char room[kFolderRoom];
  const char* folder = FolderOf(name, room);
  return folder != nullptr ? celdump_host_folder_mount(folder) : 0;
}

int LookAtName(const char* name) {
  return Answer(celdump_host_look_at_name(name));
}

int OpenLookedAt(int looked, const char* name) {
  return Answer(celdump_host_open_looked_at(looked, name));
}

}  // namespace os::native::host
