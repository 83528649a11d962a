// Every errno the POSIX OS file names, met through the real system calls: the
// kernel refuses the program's first write to a bitmap with that errno (a
// seccomp filter installed before the program starts, testing/refused_writes.h),
// and the report must give the message of the code the errno stands for.
// One row per errno of the table, and one errno that the table has not.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The program under test is built like this test (one build tree for both).
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

using blackbox::TFiles;
using blackbox::TRun;

struct TErrnoCase {
  const char* name;  // the errno's name, the case's name
  int error;
  const char* message;  // the report's second line (without its full stop)
};

const TErrnoCase kErrnoCases[] = {
    {"ENOTDIR", ENOTDIR, "Invalid filename"},
    {"EMFILE", EMFILE, "Too many open files"},
    {"ENFILE", ENFILE, "Too many open files"},
    {"EACCES", EACCES, "File access denied"},
    {"EPERM", EPERM, "File access denied"},
    {"EISDIR", EISDIR, "File access denied"},
    {"EBADF", EBADF, "I/O error 6"},
    {"ENOMEM", ENOMEM, "I/O error 8"},
    {"EROFS", EROFS, "I/O error 19"},
    {"EBUSY", EBUSY, "I/O error 32"},
    {"ETXTBSY", ETXTBSY, "I/O error 32"},
    {"ENOSPC", ENOSPC, "I/O error 112"},
    {"EDQUOT", EDQUOT, "I/O error 112"},
    {"EINVAL", EINVAL, "I/O error 131"},
    {"ENAMETOOLONG", ENAMETOOLONG, "I/O error 206"},
    {"EFBIG", EFBIG, "I/O error 223"},
    {"EPIPE", EPIPE, "I/O error 232"},
    {"EIO", EIO, "I/O error 1117"},
    {"ELOOP", ELOOP, "I/O error 1921"},
    // Not in the table: a refusal with no Windows counterpart.
    {"EXDEV", EXDEV, "I/O error 31"},
};

void PrintTo(const TErrnoCase& c, std::ostream* out) {
  *out << c.name;
}

// A plain entry, a picture of two cels, a plain entry: the first bitmap's
// first write comes after two listing lines.
std::vector<volume::TEntry> Entries() {
  volume::TPicture picture;
  picture.palette.colours = {{200, 100, 50}, {1, 2, 3}};
  picture.cels = {{.width = 4, .height = 2}, {.width = 3, .height = 3}};
  return {volume::PlainEntry(20), volume::PictureEntry(picture), volume::PlainEntry(30)};
}

class ErrnoTableTest : public ::testing::TestWithParam<TErrnoCase> {};

TEST_P(ErrnoTableTest, AWriteRefusedWithItGivesItsMessage) {
  if (blackbox::UnderWine()) {
    GTEST_SKIP() << "the Windows program has no errno table (its codes come from the system)";
  }
  if (blackbox::UnderNode()) {
    GTEST_SKIP() << "node writes to descriptors of its own (its event loop), which the filter "
                    "would refuse too; the WebAssembly program's errno come from node";
  }
  if (kSanitizerBuild) {
    GTEST_SKIP() << "the sanitizers' runtime writes to a pipe of its own and stops when the "
                    "write is refused with another errno than it expects";
  }
  const TErrnoCase& c = GetParam();
  const std::vector<volume::TEntry> entries = Entries();
  const blackbox::TReferenceRun reference = blackbox::ReferenceRun(volume::BuildVolume(entries));
  ASSERT_EQ(reference.run.status, 0);

  TTempDir dir;
  volume::WriteBytesToFile(dir.File(blackbox::kVolumeName), volume::BuildVolume(entries));
  blackbox::TOptions options;
  options.refusedWriteError = c.error;
  const TRun run = blackbox::Run(dir.path.string(), blackbox::TOutput::kFile, options);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(blackbox::ListingPart(run.out),
            volume::Listing(std::vector<volume::TEntry>(entries.begin(), entries.begin() + 2)));
  EXPECT_TRUE(blackbox::IsFailureReport(run.out, "EInOutError", c.message)) << run.out;
  // The first bitmap was created, and not one byte of it written.
  const TFiles files = blackbox::FilesBesideVolume(dir.path.string());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->first, reference.files.begin()->first);
  EXPECT_TRUE(files.begin()->second.empty());
}

std::string CaseName(const ::testing::TestParamInfo<TErrnoCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(, ErrnoTableTest, ::testing::ValuesIn(kErrnoCases), CaseName);

}  // namespace
