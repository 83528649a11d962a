// The program run on generated volumes: its listing, its exit status and its
// failure reports, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "harness.h"

namespace {

using blackbox::IsFailureReport;
using blackbox::ListingPart;

using blackbox::TOutput;
using blackbox::TRun;
using volume::Bytes;
using volume::TEntry;

struct ScanTest : ::testing::Test {
  TTempDir dir;
  Bytes written;

  std::string Volume() const { return dir.File("ressci.000"); }

  void WriteVolume(const Bytes& bytes) {
    written = bytes;
    volume::WriteBytesToFile(Volume(), bytes);
  }

  TRun RunIt(TOutput output = TOutput::kFile) {
    TRun run = blackbox::Run(dir.path.string(), output);
    EXPECT_EQ(run.err, "") << "nothing may go to standard error";
    if (!written.empty() || std::filesystem::is_regular_file(Volume())) {
      const std::vector<unsigned char> now = ReadAll(Volume());
      EXPECT_TRUE(Bytes(now.begin(), now.end()) == written) << "the volume was changed";
    }
    return run;
  }
};

TEntry Plain(std::size_t length, std::uint8_t seed = 0) {
  TEntry entry;
  entry.payload = volume::PlainPayload(length, seed);
  return entry;
}

TEST_F(ScanTest, ListsEveryEntryInOrderAsThirtyThreeByteLines) {
  // The second entry sits at 0x4A0 with sizes 0x1F and 0x3E.
  std::vector<TEntry> entries = {Plain(0x4A0 - 13), Plain(0x1F, 5), Plain(64, 7)};
  entries[1].unpackedSize = 0x3E;
  entries[1].id = {0x01, 0x02, 0x03};
  entries[1].trailingWord = 0xBEEF;
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "00000000 : 00000493 -> 00000493\r\n"
            "000004A0 : 0000001F -> 0000003E\r\n"
            "000004CC : 00000040 -> 00000040\r\n");
}

TEST_F(ScanTest, SameBytesToAFileAPipeAndATerminal) {
  std::vector<TEntry> entries;
  for (int i = 0; i < 9; ++i) entries.push_back(Plain(static_cast<std::size_t>(i * 5 + 2)));
  WriteVolume(volume::BuildVolume(entries));
  const std::string listing = volume::Listing(entries);
  ASSERT_GT(listing.size(), 256u) << "the listing should span several 128-byte blocks";
  for (const TOutput output : {TOutput::kFile, TOutput::kPipe, TOutput::kTerminal}) {
    const TRun run = RunIt(output);
    EXPECT_EQ(run.status, 0) << static_cast<int>(output);
    EXPECT_EQ(run.out, listing) << static_cast<int>(output);
  }
}

TEST_F(ScanTest, ExtremeSizesPrintInFullWidth) {
  std::vector<TEntry> entries = {Plain(20)};
  entries[0].unpackedSize = 0xFFFFFFFF;
  entries.push_back(Plain(20));
  entries[1].packedSize = 0xFFFFFFFF;  // leads past 4 GiB: the scan ends, it does not wrap
  entries[1].unpackedSize = 0;
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "00000000 : 00000014 -> FFFFFFFF\r\n"
            "00000021 : FFFFFFFF -> 00000000\r\n");
}

TEST_F(ScanTest, SmallVolumes) {
  struct Case {
    std::size_t size;
    int lines;            // listing lines expected
    const char* message;  // the failure, or nullptr for a complete run
  };
  const Case cases[] = {
      {0, 0, "Read beyond end of file"},
      {5, 0, "Read beyond end of file"},
      {12, 0, "Read beyond end of file"},
      {13, 1, "Read beyond end of file"},
      {14, 1, "Read beyond end of file"},
      {15, 1, nullptr},
      {16, 1, nullptr},
      {17, 1, nullptr},
  };
  for (const Case& c : cases) {
    Bytes bytes(c.size, 0x11);
    for (std::size_t i = 3; i < 11 && i < c.size; ++i) bytes[i] = 0;  // sizes of 0
    WriteVolume(bytes);
    const TRun run = RunIt();
    const std::string line = "00000000 : 00000000 -> 00000000\r\n";
    const std::string listing = c.lines == 1 ? line : "";
    SCOPED_TRACE("volume of " + std::to_string(c.size) + " bytes");
    if (c.message == nullptr) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, listing);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(ListingPart(run.out), listing);
      EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", c.message)) << run.out;
    }
  }
}

TEST_F(ScanTest, SixteenStrayBytesAreIgnoredSeventeenAreOneMoreEntry) {
  const std::vector<TEntry> entries = {Plain(30), Plain(3)};
  const std::string listing = volume::Listing(entries);

  WriteVolume(volume::BuildVolume(entries, Bytes(16, 0xEE)));
  TRun run = RunIt();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, listing);

  WriteVolume(volume::BuildVolume(entries, Bytes(17, 0x01)));
  run = RunIt();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, listing + "0000003B : 01010101 -> 01010101\r\n");

  WriteVolume(volume::BuildVolume({Plain(30)}));
  run = RunIt();
  EXPECT_EQ(run.status, 0) << "a payload that ends at the end of the volume";
  EXPECT_EQ(run.out, volume::Listing({Plain(30)}));
}

TEST_F(ScanTest, PackedSizesOfZeroAndOneAreWalkedByteByByte) {
  std::vector<TEntry> entries = {Plain(0), Plain(1), Plain(0), Plain(40)};
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, volume::Listing(entries));
}

TEST_F(ScanTest, SizeLeadingPastTheEndEndsTheScan) {
  std::vector<TEntry> entries = {Plain(10), Plain(50)};
  entries[0].packedSize = 1000;
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "00000000 : 000003E8 -> 000003E8\r\n");
}

TEST_F(ScanTest, MissingVolumeGivesFileNotFoundAndNothingElse) {
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ListingPart(run.out), "");
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "File not found")) << run.out;
}

TEST_F(ScanTest, DirectoryOrReadOnlyVolumeGivesFileAccessDenied) {
  std::filesystem::create_directory(Volume());
  TRun run = RunIt();
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "File access denied")) << run.out;
  std::filesystem::remove(Volume());

  WriteVolume(volume::BuildVolume({Plain(30)}));
  ::chmod(Volume().c_str(), 0444);
  run = RunIt();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ListingPart(run.out), "") << "nothing is listed";
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "File access denied")) << run.out;
}

TEST_F(ScanTest, ReportFollowsTheListingAndNamesADistinctPlacePerCheck) {
  // Each size fails at another read of the first entry or of a later one.
  std::set<std::string> locations;
  const std::vector<TEntry> two = {Plain(20), Plain(20)};
  const Bytes full = volume::BuildVolume(two);
  for (const std::size_t size : {std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{13}}) {
    WriteVolume(Bytes(full.begin(), full.begin() + static_cast<long>(size)));
    const TRun run = RunIt();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "Read beyond end of file")) << run.out;
    locations.insert(blackbox::ReportLocation(run.out));
  }
  EXPECT_EQ(locations.size(), 4u) << "every check site reports a place of its own";
}

TEST_F(ScanTest, FailedStandardOutputEndsWithStatusOne) {
  // The first entry is a picture: a listing line that cannot be written ends
  // the run before the entry's bitmap is begun.
  volume::TPicture picture;
  picture.palette.colours = {{1, 2, 3}};
  picture.cels = {{3, 2, {}, {}}};
  std::vector<TEntry> entries = {TEntry{}, Plain(40)};
  entries[0].payload = volume::PicturePayload(picture);
  WriteVolume(volume::BuildVolume(entries));
  const std::string bitmap = dir.File("0000000D_00.bmp");
  struct Case {
    TOutput output;
    bool bitmapWritten;
    const char* what;
  };
  const Case cases[] = {
      {TOutput::kClosed, false, "closed: 105 at the first line"},
      {TOutput::kDevFull, false, "/dev/full, a character device: the first line is refused"},
      {TOutput::kClosedPipe, true,
       "a pipe nobody reads: refused when the listing leaves at the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(bitmap);
    const TRun run = RunIt(c.output);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::filesystem::exists(bitmap), c.bitmapWritten);
    if (c.bitmapWritten) {
      EXPECT_EQ(std::filesystem::file_size(bitmap), 1078u + 2 * 4);
    }
  }
}

TEST_F(ScanTest, PipeWhoseReaderLeavesEarlyEndsWithStatusOne) {
  // More listing than a pipe holds, so the program is still writing when the
  // reader leaves after the first block.
  const std::vector<TEntry> entries(40000, Plain(0));
  WriteVolume(volume::BuildVolume(entries));
  blackbox::TOptions options;
  options.pipeReadLimit = 128;
  const TRun run = blackbox::Run(dir.path.string(), TOutput::kPipe, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, volume::Listing(entries).substr(0, 128));
  const std::vector<unsigned char> now = ReadAll(Volume());
  EXPECT_TRUE(Bytes(now.begin(), now.end()) == written) << "the volume was changed";
}

}  // namespace
