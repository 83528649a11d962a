/*
 * Compares in three passes, length, stretches, then data regions, and stops at the first
 * difference. The last pass relies on the one before it: bytes inside a stretch are already proven
 * equal, so it only looks for non-zero bytes outside them. SparseDifference owns the descriptor,
 * so Checked can return from anywhere without closing it.
 */
#include "testing/sparse_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace volume {
namespace {

// Reads `count` bytes at `offset`; false when fewer arrive.
bool ReadAt(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
  // pread may deliver less than asked, so the rest is asked for again; 0 means the file ended
  // early.
  while (count > 0) {
    const ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool InStretch(const std::vector<TStretch>& stretches, std::uint64_t at) {
  for (const TStretch& stretch : stretches) {
    // The first test keeps the unsigned subtraction from wrapping. With offset 4096 and 512 bytes,
    // 4607 gives 511 and is inside; 4608 gives 512 and is outside.
    if (at >= stretch.offset && at - stretch.offset < stretch.bytes.size()) return true;
  }
  return false;
}

std::string Checked(int fd, std::uint64_t length, const std::vector<TStretch>& stretches) {
  struct stat status = {};
  if (::fstat(fd, &status) != 0) return "cannot look at the file";
  if (static_cast<std::uint64_t>(status.st_size) != length) {
    return "length " + std::to_string(status.st_size) + ", not " + std::to_string(length);
  }
  for (const TStretch& stretch : stretches) {
    Bytes now(stretch.bytes.size());
    if (!ReadAt(fd, stretch.offset, now.data(), now.size()) || now != stretch.bytes) {
      return "the bytes at " + std::to_string(stretch.offset) + " differ";
    }
  }
  std::uint8_t chunk[65536];
  for (std::uint64_t at = 0; at < length;) {
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) break;  // no data after `at` (ENXIO)
    // The end of the file counts as a hole, so a last region that runs up to it still has an end.
    const off_t holeAt = ::lseek(fd, data, SEEK_HOLE);
    if (holeAt < 0) return "cannot find the holes";
    const std::uint64_t hole = static_cast<std::uint64_t>(holeAt);
    for (at = static_cast<std::uint64_t>(data); at < hole;) {
      // A region of 100000 bytes is read as 65536, then 34464.
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, hole - at));
      if (!ReadAt(fd, at, chunk, count)) return "cannot read at " + std::to_string(at);
      for (std::size_t i = 0; i < count; ++i) {
        // Zeros pass, since a data region may hold them; testing for them first saves the search
        // through the stretches.
        if (chunk[i] != 0 && !InStretch(stretches, at + i)) {
          return "a byte at " + std::to_string(at + i) + " was written";
        }
      }
      at += count;
    }
  }
  return "";
}

}  // namespace

std::string SparseDifference(const std::string& path, std::uint64_t length,
                             const std::vector<TStretch>& stretches) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + path;
  const std::string difference = Checked(fd, length, stretches);
  ::close(fd);
  return difference;
}

}  // namespace volume
