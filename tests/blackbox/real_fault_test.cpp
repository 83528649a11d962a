// A real fault of the machine, not a simulated one: a disk that fills up
// under the bitmaps (a small tmpfs, mounted when the test runs as root).
// Volumes of 2 GiB and more (sparse files) are in scan_test.cpp.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "harness.h"
#include "testing/byte_difference.h"
#include "testing/expected_bitmap.h"

namespace {

using blackbox::IsFailureReport;
using blackbox::ListingPart;
using blackbox::TFiles;
using blackbox::TRun;
using volume::Bytes;
using volume::TEntry;

// A tmpfs of `size` mounted on `dir` in a mount namespace of this test
// process alone, so that nothing is left mounted whatever becomes of the test.
// False when the process may not mount (not root, or no namespaces).
bool MountSmallDisk(const std::string& dir, const std::string& size) {
  if (!blackbox::PrivateMountNamespace()) return false;
  const std::string options = "size=" + size + ",mode=0777";
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TEST(RealFaultTest, FullDiskUnderTheBitmapsEndsTheRunAndKeepsEarlierCels) {
  if (blackbox::UnderWine()) {
    GTEST_SKIP() << "wine opens files through its wineserver, which does not see a mount made "
                    "in the test's own mount namespace";
  }
  // One picture whose 12 cels are read from the same record (record size 0):
  // a small volume that asks for 12 bitmaps of 1078 + 64 * 64 bytes.
  volume::TPicture picture;
  picture.palette.colours = {{200, 100, 50}, {1, 2, 3}};
  picture.cels = {{.width = 64, .height = 64}};
  picture.celCount = 12;
  picture.celRecordSize = 0;
  std::vector<TEntry> entries(3);
  entries[0].payload = volume::PlainPayload(20);
  entries[1].payload = volume::PicturePayload(picture);
  entries[2].payload = volume::PlainPayload(30);
  const Bytes volumeBytes = volume::BuildVolume(entries);

  // The oracle: the same volume with room enough.
  const blackbox::TReferenceRun reference = blackbox::ReferenceRun(volumeBytes);
  ASSERT_EQ(reference.run.status, 0);
  const TFiles& complete = reference.files;
  ASSERT_EQ(complete.size(), 12u);

  TTempDir dir;
  // Room for the volume, four bitmaps and a part of the fifth (tmpfs counts
  // whole pages).
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto pages = [page](std::size_t bytes) { return (bytes + page - 1) / page; };
  const std::size_t room =
      page * (pages(volumeBytes.size()) + 4 * pages(complete.begin()->second.size()) + 1);
  if (!MountSmallDisk(dir.path.string(), std::to_string(room))) {
    GTEST_SKIP() << "mounting a small tmpfs needs root and mount namespaces; not tested here";
  }
  volume::WriteBytesToFile(dir.File("ressci.000"), volumeBytes);
  const TRun run = blackbox::Run(dir.path.string());
  const TFiles written = blackbox::FilesBesideVolume(dir.path.string());
  const Bytes volumeAfter = ReadAll(dir.File("ressci.000"));
  ::umount2(dir.path.c_str(), MNT_DETACH);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  // The rows of 64 bytes begin at 1078 = 16 * 64 + 54, so the end of the last
  // page falls 10 bytes into a row: tmpfs takes the part of that write that
  // fits, a short write. (A create refused whole, 112, is in
  // system_refusal_test.cpp.)
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "Disk full")) << run.out;
  EXPECT_EQ(ListingPart(run.out), volume::Listing({entries[0], entries[1]}));
  EXPECT_TRUE(volumeAfter == volumeBytes)
      << "the volume was changed: " << bytes::Difference(volumeAfter, volumeBytes);

  // Cels 0 .. k-1 complete, cel k as far as it went with 0 in its size,
  // width and height, nothing after it.
  std::size_t finished = 0;
  for (const auto& [name, bytes] : written) {
    ASSERT_TRUE(complete.count(name) == 1) << name;
    if (bytes == complete.at(name)) ++finished;
  }
  std::printf("full disk: %zu of 12 cels complete, %zu files, report:\n%s", finished,
              written.size(), run.out.substr(ListingPart(run.out).size()).c_str());
  EXPECT_GE(finished, 1u) << "the disk should hold some cels";
  EXPECT_LT(finished, 12u) << "the disk should not hold them all";
  ASSERT_GE(written.size(), finished);
  ASSERT_LE(written.size(), finished + 1);
  auto it = written.begin();
  for (std::size_t cel = 0; cel < finished; ++cel, ++it) {
    EXPECT_TRUE(it->second == complete.at(it->first))
        << it->first << " is not complete: " << bmp::Difference(it->second, complete.at(it->first));
  }
  if (it != written.end()) {
    const Bytes zeroed = bmp::Unpatched(complete.at(it->first));
    EXPECT_LT(it->second.size(), zeroed.size());
    EXPECT_TRUE(std::equal(it->second.begin(), it->second.end(), zeroed.begin()))
        << it->first << " is not the start of the finished file with 0 in size, width and height";
  }
}

// A limit on the size of the files the program may write (ulimit -f) is met
// like a full disk: a write that would pass it is refused or cut short, and the
// run ends with its report instead of being killed without one.
TEST(RealFaultTest, FileSizeLimitEndsTheRunWithAReport) {
  // Under qemu the limit applies to the emulator's process, which writes no
  // file of its own: the program meets it as it would on an arm64 machine.
  if (blackbox::UnderWine()) {
    GTEST_SKIP() << "the limit would apply to wine's own files as well";
  }
  volume::TPicture picture;
  picture.palette.colours = {{0, 10, 20}, {30, 40, 50}};
  picture.cels = {{.width = 8, .height = 2}, {.width = 3, .height = 3}};
  const std::vector<TEntry> entries = {{.payload = volume::PicturePayload(picture)}};
  struct TCase {
    std::uint64_t limit;
    const char* message;
  };
  // 1078 bytes: the template and the colour table fit, the first row does not
  // (EFBIG, 223). 1000 bytes: the colour table's write is cut short.
  const TCase cases[] = {{1078, "I/O error 223"}, {1000, "Disk full"}};
  for (const TCase& c : cases) {
    TTempDir dir;
    const Bytes volumeBytes = volume::BuildVolume(entries);
    volume::WriteBytesToFile(dir.File("ressci.000"), volumeBytes);
    blackbox::TOptions options;
    options.fileSizeLimit = c.limit;
    const TRun run = blackbox::Run(dir.path.string(), blackbox::TOutput::kPipe, options);
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ListingPart(run.out), volume::Listing(entries));
    EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", c.message)) << run.out;
    EXPECT_TRUE(ReadAll(dir.File("ressci.000")) == volumeBytes)
        << "the volume was changed: "
        << bytes::Difference(ReadAll(dir.File("ressci.000")), volumeBytes);
    const TFiles written = blackbox::FilesBesideVolume(dir.path.string());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.begin()->first, "0000000D_00.bmp");
    EXPECT_EQ(written.begin()->second.size(), c.limit);
  }
}

}  // namespace
