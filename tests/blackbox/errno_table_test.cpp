// Every errno the POSIX OS file names, met through the real system calls: the
// kernel refuses the program's first write to a bitmap with that errno (a
// seccomp filter installed before the program starts, testing/refused_calls.h;
// under node, node's own call refuses it with the errno's name, a preload:
// testing/refused_calls_node.js), and the report must give the message of the
// code the errno stands for.
// One row per errno of the table, and one errno that the table has not. Then
// the requests other than a write, each refused the same way: one row per
// request.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "expected_files.h"
#include "harness.h"

namespace {

// The program under test is built like this test (one build tree for both).
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

using blackbox::TFiles;
using blackbox::TOutput;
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
  options.refusal = {refused::TCall::kWrite, c.error};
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

// Why a program cannot run under a filter (nullptr when it can).
const char* WhyNoFilter() {
  if (blackbox::UnderWine()) {
    return "the Windows program's files are opened, read and closed by wine's own processes";
  }
  if (kSanitizerBuild) {
    return "the sanitizers' runtime reads and closes files of its own as the program starts";
  }
  return nullptr;
}

struct TRequestCase {
  const char* name;
  refused::TRefusal refusal;
  bool oldBitmaps;           // an old bitmap of the folder's own at every bitmap's name
  std::size_t listed;        // entries listed before the report
  std::size_t completeCels;  // bitmaps written whole before the report
  const char* message;
};

const TRequestCase kRequestCases[] = {
    // The first read of the volume's first field: a failing disk. The read is
    // not made again: the run ends before any listing line.
    {"VolumeRead", {refused::TCall::kFieldRead, EIO}, false, 0, 0, "I/O error 1117"},
    // The first bitmap written whole, its close refused (a network file
    // system reports a failed write-back there): the run ends at that bitmap.
    {"BitmapClose", {refused::TCall::kCloseAfterTheVolume, EIO}, false, 2, 1, "I/O error 1117"},
    // An old bitmap judged a plain file of its own, its open for update
    // refused: the system's own answer, not the refusal of a name that is not
    // a plain file ("File access denied"); the old bitmap stays as it was.
    {"OldBitmapsOpen",
     {refused::TCall::kOpenForUpdateNoWait, ENFILE},
     true,
     2,
     0,
     "Too many open files"},
};

void PrintTo(const TRequestCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedRequestTest : public ::testing::TestWithParam<TRequestCase> {};

TEST_P(RefusedRequestTest, EndsTheRunWithTheSystemsAnswer) {
  if (const char* why = WhyNoFilter()) GTEST_SKIP() << why;
  const TRequestCase& c = GetParam();
  const std::vector<volume::TEntry> entries = Entries();
  const blackbox::TReferenceRun reference = blackbox::ReferenceRun(volume::BuildVolume(entries));
  ASSERT_EQ(reference.run.status, 0);

  TTempDir dir;
  volume::WriteBytesToFile(dir.File(blackbox::kVolumeName), volume::BuildVolume(entries));
  if (c.oldBitmaps) {
    for (const auto& [name, bytes] : reference.files) WriteAll(dir.File(name), "an old bitmap\n");
  }
  const TFiles before = blackbox::DirectoryFiles(dir.path.string());
  blackbox::TOptions options;
  options.refusal = c.refusal;
  // A program that asks again and again is stopped at the harness's time
  // limit (120 s, for a run of well under a second), which only ends a run
  // that would never end.
  const TRun run = blackbox::Run(dir.path.string(), TOutput::kFile, options);

  ASSERT_EQ(run.stopped, "") << "the run must end by itself";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(blackbox::ListingPart(run.out),
            volume::Listing(std::vector<volume::TEntry>(
                entries.begin(), entries.begin() + static_cast<long>(c.listed))));
  EXPECT_TRUE(blackbox::IsFailureReport(run.out, "EInOutError", c.message)) << run.out;
  TFiles after = blackbox::DirectoryFiles(dir.path.string());
  for (const auto& [name, bytes] : before) {
    EXPECT_TRUE(after.count(name) == 1 && after.at(name) == bytes) << name << " was changed";
    after.erase(name);
  }
  TFiles complete;
  for (const auto& [name, bytes] : reference.files) {
    if (complete.size() < c.completeCels) complete[name] = bytes;
  }
  EXPECT_TRUE(after == complete) << blackbox::FilesDifference(after, complete);
}

std::string RequestCaseName(const ::testing::TestParamInfo<TRequestCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(, RefusedRequestTest, ::testing::ValuesIn(kRequestCases), RequestCaseName);

}  // namespace
