// When buffered listing text leaves: whole 128-byte blocks to a file, every
// line as it ends to a character device. Each case runs in a child process,
// because the stream is opened once per process, on its first write.
#include "fileio/std_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

TEST(StdOutputTest, CharacterDeviceGetsEachLineAsItEnds) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  static int gMaster;
  gMaster = master;
  const int failed = InChild(slave, [](int) {
    WriteText(kLine.data(), static_cast<std::int32_t>(kLine.size()));
    ::usleep(20000);
    char text[256];
    if (::read(gMaster, text, sizeof text) > 0) return 1;  // nothing before the line ends
    WriteLineEnd();
    ::usleep(20000);
    const ssize_t got = ::read(gMaster, text, sizeof text);
    // The terminal's own output processing may turn the line feed into CR LF.
    return got >= 33 && std::string(text, 31) == kLine ? 0 : 2;
  });
  EXPECT_EQ(failed, 0);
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
