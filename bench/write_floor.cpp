// The writing half of the floors for the bitmaps, in the working directory:
//
//   write_floor NAME BYTES ...
//     the machine's copy speed: creates each file and writes BYTES bytes into
//     it in 1 MiB blocks, then closes it;
//   write_floor --rows NAME WIDTH HEIGHT ...
//     the bitmap-file requests celdump is designed to make for a cel of that
//     size, with nothing between them: create, the 54-byte head and the
//     1024-byte colour table each after a seek, a seek to the rows, per row one
//     write of WIDTH bytes, a position query before each padding byte and its
//     1-byte write, a position query at the row's end, then the three patches
//     and the close.
//
// Exit status 2 on any failure.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tools/usage.h"

namespace {

constexpr char kUsage[] =
    "usage: write_floor NAME BYTES [NAME BYTES...]\n"
    "       write_floor --rows NAME WIDTH HEIGHT [NAME WIDTH HEIGHT...]\n"
    "Writes each file NAME in the working directory: BYTES bytes in 1 MiB blocks, or\n"
    "with the requests of a WIDTH x HEIGHT cel's bitmap (--rows).\n";

constexpr std::size_t kBlock = 1 << 20;
char gBlock[kBlock];

[[noreturn]] void Fail() {
  ::_exit(2);
}

void Write(int fd, std::size_t count) {
  if (::write(fd, gBlock, count) != static_cast<ssize_t>(count)) Fail();
}

void Seek(int fd, off_t position) {
  if (::lseek(fd, position, SEEK_SET) != position) Fail();
}

off_t Position(int fd) {
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0) Fail();
  return position;
}

int Create(const char* name) {
  const int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Fail();
  return fd;
}

void WriteBlocks(const char* name, std::uint64_t left) {
  const int fd = Create(name);
  while (left > 0) {
    const std::size_t count = left < kBlock ? static_cast<std::size_t>(left) : kBlock;
    Write(fd, count);
    left -= count;
  }
  if (::close(fd) != 0) Fail();
}

void WriteRows(const char* name, std::size_t width, std::uint64_t height) {
  if (width > kBlock) Fail();
  const int fd = Create(name);
  Seek(fd, 0);
  Write(fd, 54);
  Seek(fd, 54);
  Write(fd, 1024);
  Seek(fd, 1078);
  for (std::uint64_t row = 0; row < height; ++row) {
    Write(fd, width);
    while ((Position(fd) - 2) % 4 != 0) Write(fd, 1);
  }
  Seek(fd, 18);
  Write(fd, 4);
  Write(fd, 4);
  Seek(fd, 2);
  Write(fd, 4);
  if (::close(fd) != 0) Fail();
}

}  // namespace

// Every argument is checked before the first file is written.
int main(int argc, char** argv) {
  if (tool::AsksForHelp(argc, argv)) tool::Help(kUsage);
  const bool rows = argc > 1 && std::strcmp(argv[1], "--rows") == 0;
  const int first = rows ? 2 : 1;
  const int group = rows ? 3 : 2;
  for (int i = first; i < argc; ++i) {
    if (tool::IsOption(argv[i])) tool::Misuse("write_floor", "unknown option ", argv[i], kUsage);
  }
  if (argc == first || (argc - first) % group != 0) {
    tool::Misuse("write_floor", "missing argument", "", kUsage);
  }
  std::uint64_t number = 0;
  for (int i = first; i < argc; i += group) {
    for (int j = 1; j < group; ++j) {
      const std::uint64_t limit = rows && j == 1 ? kBlock : UINT64_MAX;
      if (!tool::ParseNumber(argv[i + j], limit, number)) {
        tool::Misuse("write_floor", "not a size: ", argv[i + j], kUsage);
      }
    }
  }
  if (rows) {
    for (int i = first; i < argc; i += group) {
      WriteRows(argv[i], std::strtoul(argv[i + 1], nullptr, 10),
                std::strtoull(argv[i + 2], nullptr, 10));
    }
    return 0;
  }
  for (int i = first; i < argc; i += group) {
    WriteBlocks(argv[i], std::strtoull(argv[i + 1], nullptr, 10));
  }
  return 0;
}
