// The writing half of the machine's copy speed: write_floor NAME BYTES ...
// creates each named file in the working directory and writes BYTES bytes into
// it in 1 MiB blocks, then closes it. Exit status 2 on any failure.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t kBlock = 1 << 20;
char gBlock[kBlock];

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const int fd = ::open(argv[i], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 2;
    std::uint64_t left = std::strtoull(argv[i + 1], nullptr, 10);
    while (left > 0) {
      const std::size_t count = left < kBlock ? static_cast<std::size_t>(left) : kBlock;
      if (::write(fd, gBlock, count) != static_cast<ssize_t>(count)) return 2;
      left -= count;
    }
    if (::close(fd) != 0) return 2;
  }
  return 0;
}
