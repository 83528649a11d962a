#include "testing/traced_calls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace {

using syscalls::TCallKind;

// Lines as strace -y -s 0 writes them on the C libraries we build with: one
// request, several system calls, one kind.
TEST(TracedCallsTest, EachRequestIsOneKindWhicheverCallCarriesIt) {
  struct Case {
    const char* what;
    const char* line;
    TCallKind kind;
    const char* descriptor;
    const char* path;
    long long result;
  };
  const Case cases[] = {
      {"status, Debian 12's C library",
       "27337 newfstatat(3</w/ressci.000>, \"\", {st_mode=S_IFREG|0644, st_size=771184, ...}, "
       "AT_EMPTY_PATH) = 0",
       TCallKind::kStatus, "3", "/w/ressci.000", 0},
      {"status, Debian 13's C library",
       "fstat(3</w/ressci.000>, {st_mode=S_IFREG|0644, st_size=771184, ...}) = 0",
       TCallKind::kStatus, "3", "/w/ressci.000", 0},
      {"status by statx on an empty path",
       "statx(1</w/out.txt>, \"\", AT_STATX_SYNC_AS_STAT|AT_EMPTY_PATH, STATX_BASIC_STATS, "
       "{stx_mask=STATX_BASIC_STATS, ...}) = 0",
       TCallKind::kStatus, "1", "/w/out.txt", 0},
      {"status, 32-bit", "fstat64(3</w/ressci.000>, {st_mode=S_IFREG|0644, ...}) = 0",
       TCallKind::kStatus, "3", "/w/ressci.000", 0},
      {"a status query by a name of the working directory: the name as given",
       "newfstatat(AT_FDCWD</w>, \"ressci.000\", {st_mode=S_IFREG|0644, ...}, 0) = 0",
       TCallKind::kNameStatus, "", "ressci.000", 0},
      {"a name's status by statx, a link not followed",
       "statx(AT_FDCWD</w>, \"0000000D_00.bmp\", AT_STATX_SYNC_AS_STAT|AT_SYMLINK_NOFOLLOW, "
       "STATX_TYPE|STATX_MODE, {stx_mask=STATX_BASIC_STATS, ...}) = 0",
       TCallKind::kNameStatus, "", "0000000D_00.bmp", 0},
      {"a name's status by lstat",
       "lstat(\"0000000D_00.bmp\", {st_mode=S_IFLNK|0777, st_size=9, ...}) = 0",
       TCallKind::kNameStatus, "", "0000000D_00.bmp", 0},
      {"nor one by a name relative to the descriptor",
       "newfstatat(3</w>, \"\"..., {st_mode=S_IFREG|0644, ...}, AT_EMPTY_PATH) = 0",
       TCallKind::kNone, "3", "/w", 0},
      {"nor an empty path without AT_EMPTY_PATH",
       "statx(3</w/ressci.000>, \"\", AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, 0x7ff) = -1 "
       "ENOENT (No such file or directory)",
       TCallKind::kNone, "3", "/w/ressci.000", -1},
      {"seek", "lseek(3</w/ressci.000>, 13, SEEK_SET) = 13", TCallKind::kSeek, "3", "/w/ressci.000",
       13},
      {"seek, 32-bit", "_llseek(3</w/ressci.000>, 0, [13], SEEK_CUR) = 0", TCallKind::kSeek, "3",
       "/w/ressci.000", 0},
      {"open in the working directory: the name as given",
       "openat(AT_FDCWD</w>, \"0000000D_00.bmp\", O_RDWR|O_CREAT|O_EXCL|O_NOCTTY|O_CLOEXEC, 0666) "
       "= 4</w/0000000D_00.bmp>",
       TCallKind::kOpen, "", "0000000D_00.bmp", 4},
      {"a look at a name that opens nothing: the name as given",
       "openat(AT_FDCWD</w>, \"0000000D_00.bmp\", O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_PATH) = "
       "4</w/0000000D_00.bmp>",
       TCallKind::kOpen, "", "0000000D_00.bmp", 4},
      {"an open through /proc/self/fd: the file the new descriptor names",
       "openat(AT_FDCWD</w>, \"/proc/self/fd/4\", O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC) = "
       "5</w/0000000D_00.bmp>",
       TCallKind::kOpen, "", "/w/0000000D_00.bmp", 5},
      {"an open through /proc/self/fd, refused: no file",
       "openat(AT_FDCWD</w>, \"/proc/self/fd/4\", O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC) = -1 "
       "ENFILE (Too many open files in system)",
       TCallKind::kOpen, "", "", -1},
      {"open by the older call", "open(\"ressci.000\", O_RDWR|O_NOCTTY) = 3</w/ressci.000>",
       TCallKind::kOpen, "", "ressci.000", 3},
      {"write to a pipe, refused", "write(1<pipe:[4711]>, \"\"..., 33) = -1 EPIPE (Broken pipe)",
       TCallKind::kWrite, "1", "pipe:[4711]", -1},
      {"write by writev", "writev(1</dev/pts/3>, [{iov_base=\"\"..., iov_len=33}], 1) = 33",
       TCallKind::kWrite, "1", "/dev/pts/3", 33},
      {"read", "[pid  4711] read(3</w/ressci.000>, \"\"..., 4) = 4", TCallKind::kRead, "3",
       "/w/ressci.000", 4},
      {"close, its result padded to a column", "close(3</w/ressci.000>)      = 0",
       TCallKind::kClose, "3", "/w/ressci.000", 0},
      {"truncate", "ftruncate(4</w/0000000D_00.bmp>, 0) = 0", TCallKind::kTruncate, "4",
       "/w/0000000D_00.bmp", 0},
      {"the descriptor check", "fcntl(1</dev/pts/3>, F_GETFD) = 0", TCallKind::kControl, "1",
       "/dev/pts/3", 0},
      {"the memory hint: an address, not a descriptor",
       "madvise(0x7f0000000000, 16777216, MADV_HUGEPAGE) = 0", TCallKind::kMemoryHint, "", "", 0},
      {"the entries of the working directory",
       "getdents64(3</w>, 0x55d0c0a0 /* 4 entries */, 32768) = 112", TCallKind::kDirectoryRead, "3",
       "/w", 112},
      {"a call of no kind", "mmap(NULL, 16777216, PROT_READ|PROT_WRITE, ...) = 0x7f0000000000",
       TCallKind::kNone, "", "", 0x7f0000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    syscalls::TTracedCall call;
    ASSERT_TRUE(syscalls::ReadTracedCall(c.line, call));
    EXPECT_EQ(call.kind, c.kind);
    EXPECT_EQ(call.descriptor, c.descriptor);
    EXPECT_EQ(call.path, c.path);
    EXPECT_EQ(call.result, c.result);
  }
}

TEST(TracedCallsTest, LinesThatRecordNoCallAreSkipped) {
  // Ending in a result does not make a line a call: the resumed half of a read ends in = 2 but
  // lacks the descriptor that opened the call. A process number before the +++ marker changes
  // nothing either.
  for (const char* line :
       {"--- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER} ---", "+++ exited with 0 +++",
        "4711  +++ killed by SIGXFSZ +++", "<... read resumed>\"\"..., 2) = 2", ""}) {
    syscalls::TTracedCall call;
    EXPECT_FALSE(syscalls::ReadTracedCall(line, call)) << line;
  }
}

// strace -ff writes a file per process, named by its number: they are read in
// the order of the numbers (99 before 100 before 1000), not of the names, and
// other files beside them are not read.
TEST(TracedCallsTest, TraceFilesAreReadInProcessOrder) {
  TTempDir dir;
  const std::string trace = dir.File("trace");
  for (const char* process : {"1000", "99", "100"}) {
    std::ofstream(trace + "." + process) << "read " << process << "\nclose " << process << "\n";
  }
  std::ofstream(trace + ".log") << "not a process\n";
  std::ofstream(dir.File("other.99")) << "not this trace\n";
  const std::vector<std::string> expected = {"read 99",   "close 99",  "read 100",
                                             "close 100", "read 1000", "close 1000"};
  EXPECT_EQ(syscalls::TraceLines(trace), expected);
  EXPECT_TRUE(syscalls::TraceLines(dir.File("none")).empty());
}

}  // namespace
