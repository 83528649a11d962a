// The program run on generated volumes: its listing, its exit status and its
// failure reports, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "expected_files.h"
#include "harness.h"
#include "testing/byte_difference.h"

namespace {

using blackbox::IsFailureReport;
using blackbox::ListingPart;

using blackbox::TOutput;
using blackbox::TRun;
using volume::Bytes;
using volume::PlainEntry;
using volume::TEntry;

struct ScanTest : blackbox::VolumeTest {};

constexpr std::size_t kLineLength = 33;

TEST_F(ScanTest, ListsEveryEntryInOrderAsThirtyThreeByteLines) {
  // The second entry sits at 0x4A0 with sizes 0x1F and 0x3E.
  std::vector<TEntry> entries = {PlainEntry(0x4A0 - 13), PlainEntry(0x1F, 5), PlainEntry(64, 7)};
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
  for (int i = 0; i < 9; ++i) entries.push_back(PlainEntry(static_cast<std::size_t>(i * 5 + 2)));
  WriteVolume(volume::BuildVolume(entries));
  const std::string listing = volume::Listing(entries);
  ASSERT_GT(listing.size(), 256u) << "the listing should span several 128-byte blocks";
  for (const TOutput output : {TOutput::kFile, TOutput::kPipe, TOutput::kTerminal}) {
    const TRun run = RunIt(output);
    EXPECT_EQ(run.status, 0) << static_cast<int>(output);
    if (output == TOutput::kTerminal && blackbox::UnderWine()) {
      // Under wine the terminal shows what wine's console host makes of the
      // program's writes: one write per line, as on a console.
      std::vector<std::string> lines;
      for (std::size_t at = 0; at < listing.size(); at += kLineLength) {
        lines.push_back(listing.substr(at, kLineLength));
      }
      EXPECT_EQ(run.out, blackbox::WineConsoleBytes(lines));
    } else {
      EXPECT_EQ(run.out, listing) << static_cast<int>(output);
    }
  }
}

// How the listing leaves, counted by strace: to a file or a pipe in whole
// 128-byte blocks, the rest at the end of the run or just before the report;
// on a terminal one write per line. The report is two writes of its own. (The
// bytes are the same either way: the test above.)
TEST_F(ScanTest, OutputLeavesInBlocksOf128BytesOrLineByLine) {
  // Nine plain entries: 297 bytes of listing. Five, the last a picture whose
  // cel lies past the end: 165 bytes, then the report.
  std::vector<TEntry> complete;
  for (int i = 0; i < 9; ++i) complete.push_back(PlainEntry(static_cast<std::size_t>(i + 2)));
  volume::TPicture cut;
  cut.palette.colours = {{1, 2, 3}};
  cut.cels = {{.width = 4, .height = 4, .pixelOffset = 0x10000}};
  std::vector<TEntry> failing(complete.begin(), complete.begin() + 4);
  failing.push_back(volume::PictureEntry(cut));

  for (const TOutput output : {TOutput::kFile, TOutput::kPipe, TOutput::kTerminal}) {
    for (const bool fails : {false, true}) {
      const std::vector<TEntry>& entries = fails ? failing : complete;
      const std::string listing = volume::Listing(entries);
      SCOPED_TRACE(std::string(output == TOutput::kFile   ? "file"
                               : output == TOutput::kPipe ? "pipe"
                                                          : "terminal") +
                   (fails ? ", a failed run" : ", a complete run"));
      if (output == TOutput::kTerminal && blackbox::UnderWine()) {
        // Under wine the terminal is written by wine's console host, which
        // wraps each of the program's writes in its cursor sequences: the
        // test above sees one write per line that way.
        continue;
      }
      WriteVolume(volume::BuildVolume(entries));
      TTempDir traceDir;
      blackbox::TOptions options;
      options.syscallTrace = traceDir.File("trace");
      const TRun run = blackbox::Run(dir.path.string(), output, options);
      EXPECT_EQ(run.err, "");
      ASSERT_EQ(run.status, fails ? 1 : 0) << run.out;
      ASSERT_EQ(ListingPart(run.out), listing);

      std::vector<long> expected;
      if (output == TOutput::kTerminal) {
        expected.assign(entries.size(), static_cast<long>(kLineLength));
      } else {
        for (std::size_t at = 0; at < listing.size(); at += 128) {
          expected.push_back(static_cast<long>(std::min<std::size_t>(128, listing.size() - at)));
        }
      }
      if (fails) {
        // The report's text up to its message's full stop, then CR LF.
        expected.push_back(static_cast<long>(run.out.size() - listing.size() - 2));
        expected.push_back(2);
      }
      EXPECT_EQ(blackbox::OutputWrites(options.syscallTrace, run), expected)
          << "standard output " << run.outputName;
    }
  }
}

// Arguments are ignored: `celdump --help`, or a path, in a folder with a
// volume lists it and exports its pictures like a run without any.
TEST_F(ScanTest, ArgumentsAreIgnored) {
  volume::TPicture picture;
  picture.palette.colours = {{5, 6, 7}, {8, 9, 10}};
  picture.cels = {{.width = 3, .height = 2}, {.width = 2, .height = 2}};
  const std::vector<TEntry> entries = {PlainEntry(20), volume::PictureEntry(picture)};
  WriteVolume(volume::BuildVolume(entries));
  const TRun plain = RunIt();
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(plain.out, volume::Listing(entries));
  const blackbox::TFiles bitmaps = blackbox::DirectoryFiles(dir.path.string());
  ASSERT_EQ(bitmaps.size(), 3u) << "the volume and two bitmaps";

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"/?"}, {"-h", "/nonexistent/ressci.000"}}) {
    SCOPED_TRACE(arguments.front());
    for (const auto& [name, bytes] : bitmaps) {
      if (name != blackbox::kVolumeName) std::filesystem::remove(dir.File(name));
    }
    blackbox::TOptions options;
    options.arguments = arguments;
    const TRun run = blackbox::Run(dir.path.string(), TOutput::kFile, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, plain.out);
    EXPECT_TRUE(blackbox::DirectoryFiles(dir.path.string()) == bitmaps)
        << blackbox::FilesDifference(blackbox::DirectoryFiles(dir.path.string()), bitmaps);
  }
}

TEST_F(ScanTest, ExtremeSizesPrintInFullWidth) {
  std::vector<TEntry> entries = {PlainEntry(20)};
  entries[0].unpackedSize = 0xFFFFFFFF;
  entries.push_back(PlainEntry(20));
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
  struct TCase {
    std::size_t size;
    int lines;            // listing lines expected
    const char* message;  // the failure, or nullptr for a complete run
  };
  const TCase cases[] = {
      {0, 0, "Read beyond end of file"},
      {5, 0, "Read beyond end of file"},
      {12, 0, "Read beyond end of file"},
      {13, 1, "Read beyond end of file"},
      {14, 1, "Read beyond end of file"},
      {15, 1, nullptr},
      {16, 1, nullptr},
      {17, 1, nullptr},
  };
  for (const TCase& c : cases) {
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
  const std::vector<TEntry> entries = {PlainEntry(30), PlainEntry(3)};
  const std::string listing = volume::Listing(entries);

  WriteVolume(volume::BuildVolume(entries, Bytes(16, 0xEE)));
  TRun run = RunIt();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, listing);

  WriteVolume(volume::BuildVolume(entries, Bytes(17, 0x01)));
  run = RunIt();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, listing + "0000003B : 01010101 -> 01010101\r\n");

  WriteVolume(volume::BuildVolume({PlainEntry(30)}));
  run = RunIt();
  EXPECT_EQ(run.status, 0) << "a payload that ends at the end of the volume";
  EXPECT_EQ(run.out, volume::Listing({PlainEntry(30)}));
}

TEST_F(ScanTest, PackedSizesOfZeroAndOneAreWalkedByteByByte) {
  std::vector<TEntry> entries = {PlainEntry(0), PlainEntry(1), PlainEntry(0), PlainEntry(40)};
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, volume::Listing(entries));
}

TEST_F(ScanTest, SizeLeadingPastTheEndEndsTheScan) {
  std::vector<TEntry> entries = {PlainEntry(10), PlainEntry(50)};
  entries[0].packedSize = 1000;
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "00000000 : 000003E8 -> 000003E8\r\n");
}

// A volume cut short inside a plain entry's data ends at the end rule, like a
// complete one: exit status 0 and no message. (Only a cut inside an entry
// header, a payload tag or a picture ends with a report.)
TEST_F(ScanTest, VolumeCutInsidePlainDataEndsWithStatusZero) {
  const std::vector<TEntry> entries = {PlainEntry(20), PlainEntry(50), PlainEntry(30)};
  const Bytes whole = volume::BuildVolume(entries);
  const std::vector<std::uint32_t> offsets = volume::EntryOffsets(entries);
  struct TCase {
    std::size_t size;
    std::size_t listed;
  };
  // Inside the first entry's data (past its tag), inside the second's, and
  // one byte short of the whole.
  const TCase cases[] = {
      {offsets[0] + 13 + 2 + 5, 1}, {offsets[1] + 13 + 25, 2}, {whole.size() - 1, 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("cut at " + std::to_string(c.size));
    WriteVolume(Bytes(whole.begin(), whole.begin() + static_cast<long>(c.size)));
    const TRun run = RunIt();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, volume::Listing(std::vector<TEntry>(
                           entries.begin(), entries.begin() + static_cast<long>(c.listed))));
  }
}

TEST_F(ScanTest, MissingVolumeGivesFileNotFoundAndNothingElse) {
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ListingPart(run.out), "");
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "File not found")) << run.out;
}

// The report names the program's file whatever the length of the path it was
// started from: around the 260 characters of a Windows path (259 to 262,
// where a buffer of that size and its terminating zero meet) and far past
// them. The length is the path's as the program's system spells it (under
// wine, Z: and the unix path).
TEST_F(ScanTest, ReportNamesTheModuleWhateverTheLengthOfItsPath) {
  const std::string program = blackbox::ProgramPath();
  const std::string file = blackbox::ModuleName(program);
  const std::size_t drive = blackbox::UnderWine() ? 2 : 0;
  for (const std::size_t length : {259u, 260u, 261u, 262u, 400u}) {
    SCOPED_TRACE("a path of " + std::to_string(length) + " characters");
    TTempDir place;
    // place/FOLDERS/file, the folders' names at most 200 characters each.
    std::size_t left = length - drive - place.path.string().size() - 2 - file.size();
    std::filesystem::path folders = place.path;
    for (; left > 201; left -= 201) folders /= std::string(200, 'm');
    folders /= std::string(left, 'm');
    std::filesystem::create_directories(folders);
    const std::string copy = (folders / file).string();
    ASSERT_EQ(copy.size() + drive, length);
    std::filesystem::copy_file(program, copy);
    ::chmod(copy.c_str(), 0755);
    blackbox::TOptions options;
    options.program = copy;
    const TRun run = blackbox::Run(dir.path.string(), TOutput::kFile, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "File not found", file)) << run.out;
  }
}

// Under wine the read-only volume is refused only to a user other than root:
// wine lets root open it for writing, which Windows refuses to every user. The
// wine leg therefore runs the program as an unprivileged user.
TEST_F(ScanTest, DirectoryOrReadOnlyVolumeGivesFileAccessDenied) {
  std::filesystem::create_directory(Volume());
  TRun run = RunIt();
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "File access denied")) << run.out;
  std::filesystem::remove(Volume());

  WriteVolume(volume::BuildVolume({PlainEntry(30)}));
  ::chmod(Volume().c_str(), 0444);
  run = RunIt();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ListingPart(run.out), "") << "nothing is listed";
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "File access denied")) << run.out;
}

// Read-only is a file with no write permission bit at all: one that its group
// or others may write is not, for root either, who may open it whatever its
// bits say (the program's own rule, not the kernel's, decides then).
TEST_F(ScanTest, AVolumeWritableByItsGroupOrByOthersOnlyIsNotReadOnly) {
  if (blackbox::UnderWine()) {
    GTEST_SKIP() << "under wine the program runs as an unprivileged user, for whom the kernel "
                    "refuses such a volume itself";
  }
  if (!blackbox::ProgramRunsAsRoot()) {
    GTEST_SKIP() << "the kernel refuses such a volume to its owner: the rule is root's, in the "
                    "pass started as root";
  }
  const std::vector<TEntry> entries = {PlainEntry(20), PlainEntry(30)};
  for (const mode_t mode : {mode_t{0464}, mode_t{0446}}) {
    SCOPED_TRACE("mode " + std::to_string(mode >> 6) + std::to_string((mode >> 3) & 7) +
                 std::to_string(mode & 7));
    WriteVolume(volume::BuildVolume(entries));
    ASSERT_EQ(::chmod(Volume().c_str(), mode), 0);
    const TRun run = RunIt();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, volume::Listing(entries));
  }
}

TEST_F(ScanTest, ReportFollowsTheListingAndNamesADistinctPlacePerCheck) {
  // Each size fails at another read of the first entry or of a later one.
  std::set<std::string> locations;
  const std::vector<TEntry> two = {PlainEntry(20), PlainEntry(20)};
  const Bytes full = volume::BuildVolume(two);
  for (const std::size_t size : {std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{13}}) {
    WriteVolume(Bytes(full.begin(), full.begin() + static_cast<long>(size)));
    const TRun run = RunIt();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "Read beyond end of file")) << run.out;
    locations.insert(blackbox::ReportLocation(run.out));
  }
  EXPECT_EQ(locations.size(), 4u) << "every check site reports a place of its own";
  // An offset into the program's image, not an address: it lies within the
  // program file (an address would be far beyond: 0x004..... on Windows).
  // Under qemu the image is the arm64 program's, as the arm64 loader maps it.
  const std::uintmax_t programSize = std::filesystem::file_size(blackbox::ProgramPath());
  for (const std::string& location : locations) {
    EXPECT_LT(std::stoull(location, nullptr, 16), programSize) << location;
  }
}

// The scan goes on while an entry can begin more than 16 bytes before the end,
// counted on the volume's true length: here it reaches the entry at 2 GiB,
// which a signed 32-bit seek cannot reach (131). (Taken modulo 2^32, the
// length of 5 GiB would read as 1 GiB and the scan would end after the first
// entry.) The volumes are sparse files.
TEST_F(ScanTest, VolumesOf2GiBAndMoreFailWith131AtTheEntryAt2GiB) {
  for (const std::uintmax_t length : {std::uintmax_t{0x80000000} + 100, std::uintmax_t{5} << 30}) {
    std::vector<TEntry> entries = {PlainEntry(20)};
    entries[0].packedSize = 0x80000000 - 13;
    volume::WriteBytesToFile(Volume(), volume::BuildVolume(entries));
    std::filesystem::resize_file(Volume(), length);
    // Not RunIt: its check of the volume would read all of it.
    const TRun run = blackbox::Run(dir.path.string());
    SCOPED_TRACE("volume of " + std::to_string(length) + " bytes");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ListingPart(run.out), "00000000 : 7FFFFFF3 -> 7FFFFFF3\r\n");
    EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "I/O error 131")) << run.out;
    EXPECT_EQ(std::filesystem::file_size(Volume()), length);
  }
}

TEntry SizedHeader(std::uint32_t packedSize) {
  TEntry entry = PlainEntry(2);  // a tag that is not 14
  entry.packedSize = packedSize;
  return entry;
}

// The other two ends of a scan over a volume of 2 GiB and more: a chain that
// steps from below 2^31 to the end ends the run normally, and one that passes
// 4 GiB inside a volume of 7 GiB fails at that offset with 131 and does not
// wrap back to 0x7FFFFFFA (where a 32-bit sum would land, and read on).
TEST_F(ScanTest, VolumesOf2GiBAndMoreEndNormallyOrFailPast4GiBWithoutWrapping) {
  constexpr std::uint64_t kLength = (std::uint64_t{1} << 31) + 4096;
  struct TCase {
    const char* what;
    std::uint64_t length;
    std::vector<std::pair<std::uint64_t, TEntry>> entries;
    int status;
  };
  const TCase cases[] = {
      {"from below 2^31 past the end",
       kLength,
       {{0, SizedHeader(0x7FFFFF00 - 13)},
        {0x7FFFFF00, SizedHeader(static_cast<std::uint32_t>(kLength - 0x7FFFFF00 - 13))}},
       0},
      {"past 4 GiB inside 7 GiB",
       std::uint64_t{7} << 30,
       {{0, SizedHeader(0x7FFFFFFD - 13)}, {0x7FFFFFFD, SizedHeader(0xFFFFFFF0)}},
       1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<volume::TStretch> stretches;
    for (const auto& [offset, entry] : c.entries)
      stretches.push_back(volume::EntryAt(offset, entry));
    volume::WriteSparseVolume(Volume(), c.length, stretches);
    std::string listing;
    for (const auto& [offset, entry] : c.entries) {
      listing += volume::ListingLine(static_cast<std::uint32_t>(offset), *entry.packedSize,
                                     *entry.packedSize);
    }
    // Not RunIt: its check of the volume would read all of it.
    const TRun run = blackbox::Run(dir.path.string());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(run.out, listing);
    } else {
      EXPECT_EQ(ListingPart(run.out), listing);
      EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "I/O error 131")) << run.out;
    }
    EXPECT_EQ(std::filesystem::file_size(Volume()), c.length);
  }
}

TEST_F(ScanTest, FailedStandardOutputEndsWithStatusOne) {
  // The first entry is a picture: a listing line that cannot be written ends
  // the run before the entry's bitmap is begun.
  volume::TPicture picture;
  picture.palette.colours = {{1, 2, 3}};
  picture.cels = {{.width = 3, .height = 2}};
  std::vector<TEntry> entries = {TEntry{}, PlainEntry(40)};
  entries[0].payload = volume::PicturePayload(picture);
  WriteVolume(volume::BuildVolume(entries));
  const std::string bitmap = dir.File("0000000D_00.bmp");
  struct TCase {
    TOutput output;
    bool bitmapWritten;
    const char* what;
    bool alsoUnderWine;
  };
  // The report is lost in each case, so only the status and the files show.
  // Under wine the codes differ from Windows: a closed output is a handle on
  // the working directory whose writes fail with 6 (and, not being a console,
  // only at the end: the bitmap is written first), and the pipe's refusal is
  // 233.
  const TCase cases[] = {
      {TOutput::kClosed, false, "closed: 105 at the first line", false},
      {TOutput::kDevFull, false, "/dev/full, a character device: the first line is refused", true},
      {TOutput::kClosedPipe, true,
       "a pipe nobody reads: refused when the listing leaves at the end", true},
  };
  bool closedNotShown = false;
  for (const TCase& c : cases) {
    if (c.output == TOutput::kClosed && blackbox::UnderNode()) {
      closedNotShown = true;
      continue;
    }
    SCOPED_TRACE(c.what);
    std::filesystem::remove(bitmap);
    const TRun run = RunIt(c.output);
    EXPECT_EQ(run.status, 1);
    if (blackbox::UnderWine() && !c.alsoUnderWine) continue;
    EXPECT_EQ(std::filesystem::exists(bitmap), c.bitmapWritten);
    if (c.bitmapWritten) {
      EXPECT_EQ(std::filesystem::file_size(bitmap), 1078u + 2 * 4);
    }
  }
  if (closedNotShown) {
    GTEST_SKIP() << "the other cases ran; closed standard output is not shown: "
                 << blackbox::kNodeReopensClosedOutput;
  }
}

TEST_F(ScanTest, PipeWhoseReaderLeavesEarlyEndsWithStatusOne) {
  // More listing than a pipe holds, so the program is still writing when the
  // reader leaves after the first block.
  const std::vector<TEntry> entries(40000, PlainEntry(0));
  WriteVolume(volume::BuildVolume(entries));
  blackbox::TOptions options;
  options.pipeReadLimit = 128;
  const TRun run = blackbox::Run(dir.path.string(), TOutput::kPipe, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, volume::Listing(entries).substr(0, 128));
  EXPECT_TRUE(ReadAll(Volume()) == written)
      << "the volume was changed: " << bytes::Difference(ReadAll(Volume()), written);
}

}  // namespace
