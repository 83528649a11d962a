// When buffered listing text leaves: whole 128-byte blocks to a file, every
// line as it ends to a character device. Each case runs in a child process,
// because the stream is opened once per process, on its first write.
#include "fileio/std_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fileio/checked_file.h"
#include "testing/temp_dir.h"

namespace {

const std::string kLine = "00000000 : 00000001 -> 00000002";  // 31 bytes, 33 with its end

void WriteLine() {
  WriteText(kLine.data(), static_cast<std::int32_t>(kLine.size()));
  WriteLineEnd();
}

// Runs `body` in a child whose standard output is `fd`; the child's exit code
// is the number of the first failed expectation, 0 when all held.
int InChild(int fd, int (*body)(int)) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fd, STDOUT_FILENO);
    ::_exit(body(fd));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

off_t SizeOf(int fd) {
  struct stat status;
  ::fstat(fd, &status);
  return status.st_size;
}

TEST(StdOutputTest, FileGetsWhole128ByteBlocksAndTheRestOnFlush) {
  TTempDir dir;
  const int fd = ::open(dir.File("out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const int failed = InChild(fd, [](int out) {
    WriteLine();
    if (SizeOf(out) != 0) return 1;  // one line stays in the buffer
    WriteLine();
    WriteLine();
    WriteLine();
    if (SizeOf(out) != 128) return 2;  // 132 bytes: one full block left, mid-line
    FlushOutput();
    if (SizeOf(out) != 132) return 3;
    return PendingFailureCode() == 0 ? 0 : 4;
  });
  EXPECT_EQ(failed, 0);
  ::close(fd);
  const std::vector<unsigned char> bytes = ReadAll(dir.File("out"));
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += kLine + "\r\n";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

// The order of what reaches the terminal shows when the line left: a byte
// written straight to the terminal between the line's text and its end comes
// first only when the stream held the text until the line ended. The test
// waits for the bytes (however busy the machine), not for a time.
TEST(StdOutputTest, CharacterDeviceGetsEachLineAsItEnds) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  static int gMaster;
  gMaster = master;
  const int failed = InChild(slave, [](int terminal) {
    WriteText(kLine.data(), static_cast<std::int32_t>(kLine.size()));
    if (::write(terminal, "#", 1) != 1) return 1;
    WriteLineEnd();
    // The marker, the line and its end (the terminal's own output processing
    // may turn the line feed into CR LF), without a flush: the line leaves as
    // it ends. A minute without them only ends a test that would never end.
    constexpr std::size_t kExpected = 1 + 33;
    std::string got;
    while (got.size() < kExpected) {
      pollfd ready = {gMaster, POLLIN, 0};
      if (::poll(&ready, 1, 60000) != 1) return 2;  // the line never came
      char text[256];
      const ssize_t count = ::read(gMaster, text, sizeof text);
      if (count <= 0) return 3;
      got.append(text, static_cast<std::size_t>(count));
    }
    return got.compare(0, 1 + kLine.size(), "#" + kLine) == 0 ? 0 : 4;  // 4: the line came first
  });
  EXPECT_EQ(failed, 0) << "2: the line did not leave as it ended; 4: it left before it ended";
  ::close(slave);
  ::close(master);
}

TEST(StdOutputTest, ClosedStandardOutputRecords105) {
  const int failed = InChild(-1, [](int) {
    ::close(STDOUT_FILENO);
    WriteLine();
    return PendingFailureCode() == kCodeNoStdOutput ? 0 : 1;
  });
  EXPECT_EQ(failed, 0);
}

}  // namespace
