// The floor for plain entries: the requests celdump makes for a volume of
// plain entries, with as little work as possible between them. It opens
// "ressci.000" in the working directory for reading and writing and checks it
// once, then per entry: one seek, six header reads of 1, 1, 1, 4, 4 and 2
// bytes, one tag read of 2 bytes and one size query; the listing leaves in
// 128-byte blocks and the rest at the end. Its output must equal celdump's.
//
// Any failure, or a picture entry (which it does not export), ends it with
// status 2 and nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "testing/volume_builder.h"
#include "tools/usage.h"

namespace {

constexpr char kUsage[] =
    "usage: minimal_loop\n"
    "Lists the volume ressci.000 of the working directory with celdump's requests for\n"
    "plain entries and nothing between them (the benchmark's floor).\n";

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr int kBlock = 128;

char gBlock[kBlock];
int gUsed = 0;

[[noreturn]] void Fail() {
  ::_exit(2);
}

void Flush() {
  if (gUsed > 0 && ::write(1, gBlock, static_cast<std::size_t>(gUsed)) != gUsed) Fail();
  gUsed = 0;
}

void Put(const char* text, int length) {
  while (length > 0) {
    int room = kBlock - gUsed;
    if (room > length) room = length;
    std::memcpy(gBlock + gUsed, text, static_cast<std::size_t>(room));
    gUsed += room;
    text += room;
    length -= room;
    if (gUsed == kBlock) Flush();
  }
}

void Hex(char* text, std::uint32_t value) {
  for (int i = 7; i >= 0; --i) {
    text[i] = kDigits[value & 0xF];
    value >>= 4;
  }
}

template <class T>
void Read(int fd, T& field, std::size_t count) {
  if (::read(fd, &field, count) != static_cast<ssize_t>(count)) Fail();
}

std::int64_t Size(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) Fail();
  return status.st_size;
}

}  // namespace

int main(int argc, char** argv) {
  tool::ExpectOperands(argc, argv, 0, "minimal_loop", kUsage);
  const int fd = ::open(volume::kVolumeName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Fail();
  Size(fd);  // the open's read-only check
  bool stdoutChecked = false;
  std::uint64_t offset = 0;
  std::int64_t length = 0;
  std::uint8_t id[3];
  std::uint32_t packedSize = 0;
  std::uint32_t unpackedSize = 0;
  std::uint16_t trailingWord = 0;
  std::uint16_t tag = 0;
  char line[33] = "00000000 : 00000000 -> 00000000\r";
  line[32] = '\n';
  do {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) Fail();
    Read(fd, id[0], 1);
    Read(fd, id[1], 1);
    Read(fd, id[2], 1);
    Read(fd, packedSize, 4);
    Read(fd, unpackedSize, 4);
    Read(fd, trailingWord, 2);
    if (!stdoutChecked) {
      // the device-type query at the first write
      struct stat status;
      if (::fstat(1, &status) != 0) Fail();
      stdoutChecked = true;
    }
    Hex(line, static_cast<std::uint32_t>(offset));
    Hex(line + 11, packedSize);
    Hex(line + 23, unpackedSize);
    Put(line, 33);
    Read(fd, tag, 2);
    if (tag == 14) Fail();
    offset += 13 + static_cast<std::uint64_t>(packedSize);
    length = Size(fd);
  } while (static_cast<std::int64_t>(offset) < length - 16);
  if (::close(fd) != 0) Fail();
  Flush();
  return 0;
}
