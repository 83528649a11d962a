// The program run on generated volumes with pictures: every bitmap file it
// writes is compared byte for byte with one built here from the cel and the
// palette the test put in the volume, and every complete one is also opened
// with Pillow, whose decoded colours must be palette[index] for every pixel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "expected_files.h"
#include "harness.h"

namespace {

using blackbox::BitmapName;
using blackbox::IsFailureReport;
using blackbox::ListingPart;
using blackbox::Loaded;
using blackbox::TExpectedFile;
using blackbox::TPalette;
using blackbox::TRun;
using volume::Bytes;
using volume::PictureEntry;
using volume::PlainEntry;
using volume::TCel;
using volume::TEntry;
using volume::TPaletteBlock;
using volume::TPicture;

// Each test writes a volume, runs the program, queues the bitmaps it expects and ends with
// CheckFiles. Nothing queued is compared until that call, so a test that leaves it out checks no
// bitmap at all.
struct PictureTest : blackbox::VolumeTest {
  std::vector<TExpectedFile> files;

  // `index` is the cel's place in its picture's `cels`, which CelPixels needs to give the same
  // pixels the volume was built with. It can differ from the number in the file name: with a
  // record size of zero, three names share index 0.
  void ExpectCel(const std::string& name, const TCel& cel, std::size_t index,
                 const TPalette& palette) {
    files.push_back(
        blackbox::CompleteCel(name, cel.width, cel.height, volume::CelPixels(cel, index), palette));
  }

  // As ExpectCel, for a file the run left unfinished: `length` is how many bytes of the complete
  // bitmap are expected on disk.
  void ExpectCutShort(const std::string& name, const TCel& cel, std::size_t index,
                      const TPalette& palette, std::size_t length) {
    files.push_back(blackbox::CutShortCel(name, cel.width, cel.height,
                                          volume::CelPixels(cel, index), palette, length));
  }

  // `others` names files that may stand in the folder without being queued, such as the read-only
  // one a test puts there itself.
  void CheckFiles(const std::set<std::string>& others = {}) {
    blackbox::ExpectFiles(dir.path, files, others);
  }
};

// The bitmap names are built from where an entry's payload starts, 13 bytes of header past the
// entry's own offset. For the first entry that is 0 + 13 = 13, hence names that begin with
// 0000000D.
std::uint32_t PayloadOffset(const std::vector<TEntry>& entries, std::size_t i) {
  return volume::EntryOffsets(entries)[i] + 13;
}

// The colour parts are meant to wrap at 256, so any count and seed will do. With seed 30, colour 0
// is {32, 30, 225}, and colour 99 is {73, 13, 126}, from 329, 525 and 126.
TPaletteBlock ThreeByteBlock(std::uint32_t firstIndex, std::size_t count, std::uint8_t seed) {
  TPaletteBlock block;
  block.firstIndex = firstIndex;
  for (std::size_t k = 0; k < count; ++k) {
    block.colours.push_back({static_cast<std::uint8_t>(seed + k * 3 + 2),
                             static_cast<std::uint8_t>(k * 5 + seed),
                             static_cast<std::uint8_t>(255 - k - seed)});
  }
  return block;
}

// The cels cover row padding (widths 5, 3, 7 and others that are no multiple of 4) and empty
// pictures: a width or a height of 0 must still give a file.
TEST_F(PictureTest, EveryCelBecomesABitmapWithThePicturesPalette) {
  TPicture first;
  first.palette = ThreeByteBlock(0, 100, 30);  // entries 100 to 255 stay 0 from the start
  first.cels = {{.width = 5, .height = 2}, {.width = 4, .height = 3}, {.width = 3, .height = 3},
                {.width = 0, .height = 4}, {.width = 6, .height = 0}, {.width = 1, .height = 1}};
  TPicture second;  // 4-byte entries with later flags 0; entries it leaves keep the first's colours
  second.palette = ThreeByteBlock(50, 20, 90);
  second.palette.fourByte = true;
  second.palette.laterFlag = 0;
  second.cels = {{.width = 7, .height = 3}, {.width = 2, .height = 5}};

  std::vector<TEntry> entries = {PlainEntry(40), PictureEntry(first), PlainEntry(9, 4),
                                 PictureEntry(second), PlainEntry(30, 2)};
  entries[3].unpackedSize = 0x5000;  // stored packed: exported all the same
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, volume::Listing(entries));

  const TPalette afterFirst = Loaded(TPalette{}, first.palette);
  for (std::size_t i = 0; i < first.cels.size(); ++i) {
    ExpectCel(BitmapName(PayloadOffset(entries, 1), static_cast<std::uint32_t>(i)), first.cels[i],
              i, afterFirst);
  }
  // The palette carries over from picture to picture. The second block replaces entries 50 to 69
  // only, so 0 to 49 and 70 to 99 must still show the first picture's colours.
  const TPalette afterSecond = Loaded(afterFirst, second.palette);
  for (std::size_t i = 0; i < second.cels.size(); ++i) {
    ExpectCel(BitmapName(PayloadOffset(entries, 3), static_cast<std::uint32_t>(i)), second.cels[i],
              i, afterSecond);
  }
  CheckFiles();
}

TEST_F(PictureTest, TheDemoVolumesPicturesAreReadBack) {
  const std::vector<TEntry> entries = volume::SampleEntries();
  const std::vector<TPicture> pictures = volume::SamplePictures();
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, volume::Listing(entries));
  TPalette palette{};
  std::size_t picture = 0;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    // A payload that begins with the bytes 14, 0 is taken for a picture; the size test comes first
    // so that shorter payloads are not read past their end. Pictures are matched to SamplePictures
    // by order, and the palette builds up along the way.
    if (entries[e].payload.size() < 2 || entries[e].payload[0] != 14 ||
        entries[e].payload[1] != 0) {
      continue;
    }
    ASSERT_LT(picture, pictures.size());
    palette = Loaded(palette, pictures[picture].palette);
    for (std::size_t i = 0; i < pictures[picture].cels.size(); ++i) {
      ExpectCel(BitmapName(PayloadOffset(entries, e), static_cast<std::uint32_t>(i)),
                pictures[picture].cels[i], i, palette);
    }
    ++picture;
  }
  // Catches a sample picture that no entry matched, which the loop alone would pass over.
  EXPECT_EQ(picture, pictures.size());
  CheckFiles();
}

TEST_F(PictureTest, CelCountZeroLoadsThePaletteAndWritesNoFile) {
  TPicture silent;
  silent.palette = ThreeByteBlock(0, 16, 7);
  silent.cels = {{.width = 3, .height = 3}};
  // Set apart from `cels`, which still holds one cel: the count of 0 alone must keep a file from
  // being written.
  silent.celCount = 0;
  TPicture later;
  later.palette = ThreeByteBlock(4, 2, 200);
  // The pixels use indices 0 to 15 once each, so the one bitmap shows both palettes: 4 and 5 come
  // from this picture, the other fourteen from the silent one before it.
  later.cels = {{.width = 4,
                 .height = 4,
                 .pixels = Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}};
  const std::vector<TEntry> entries = {PictureEntry(silent), PictureEntry(later)};
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, volume::Listing(entries));
  ExpectCel(BitmapName(PayloadOffset(entries, 1), 0), later.cels[0], 0,
            Loaded(Loaded(TPalette{}, silent.palette), later.palette));
  CheckFiles();
}

TEST_F(PictureTest, CelRecordSizeZeroReadsTheSameRecordForEveryCel) {
  TPicture picture;
  picture.palette = ThreeByteBlock(0, 256, 0);
  picture.cels = {{.width = 5, .height = 3}};
  // A step of 0 between records puts cels 0, 1 and 2 all on the first record. The three files
  // differ in name only, which is why index 0 is passed for each of them below.
  picture.celRecordSize = 0;
  picture.celCount = 3;
  const std::vector<TEntry> entries = {PictureEntry(picture)};
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0) << run.out;
  const TPalette palette = Loaded(TPalette{}, picture.palette);
  for (std::uint32_t i = 0; i < 3; ++i) {
    ExpectCel(BitmapName(PayloadOffset(entries, 0), i), picture.cels[0], 0, palette);
  }
  CheckFiles();
}

TEST_F(PictureTest, CelIndexTakesAThirdDigitFrom0x100) {
  TPicture picture;
  picture.palette = ThreeByteBlock(0, 256, 11);
  // 0x101 cels give indices 0 to 0x100, the last being the first to need three digits. Since 37 is
  // odd, cels 0 to 255 all have different pixel values, so bitmaps written under each other's
  // names would be noticed.
  for (std::size_t i = 0; i < 0x101; ++i) {
    picture.cels.push_back(
        {.width = 1, .height = 1, .pixels = Bytes{static_cast<std::uint8_t>(i * 37)}});
  }
  const std::vector<TEntry> entries = {PictureEntry(picture)};
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0) << run.out;
  const TPalette palette = Loaded(TPalette{}, picture.palette);
  for (std::size_t i = 0; i < picture.cels.size(); ++i) {
    ExpectCel(BitmapName(13, static_cast<std::uint32_t>(i)), picture.cels[i], i, palette);
  }
  // The names are spelled out here because the list above takes them from BitmapName, and a
  // mistake shared with the program would not show there.
  EXPECT_TRUE(std::filesystem::exists(dir.File("0000000D_FF.bmp")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("0000000D_100.bmp")));
  CheckFiles();
}

// Under wine this holds only for a user other than root (wine lets root write
// a read-only file, Windows does not): the wine leg runs the program as one.
TEST_F(PictureTest, ReadOnlyFileOfACelsNameEndsTheRunAfterItsListingLine) {
  TPicture picture;
  picture.palette = ThreeByteBlock(0, 64, 3);
  picture.cels = {{.width = 6, .height = 2}, {.width = 3, .height = 2}, {.width = 2, .height = 2}};
  const std::vector<TEntry> entries = {PlainEntry(20), PictureEntry(picture), PlainEntry(30)};
  WriteVolume(volume::BuildVolume(entries));
  // The middle cel is blocked so that both sides can be checked: cel 0 must be complete, and cel 2
  // must have no file because the run ends at cel 1.
  const std::string blocked = BitmapName(PayloadOffset(entries, 1), 1);
  WriteAll(dir.File(blocked), "keep me");
  ::chmod(dir.File(blocked).c_str(), 0444);

  const TRun run = RunIt();
  EXPECT_EQ(run.status, 1);
  // The picture's own line is printed before its cels are exported, so it is in the listing; the
  // plain entry after it is never reached.
  EXPECT_EQ(ListingPart(run.out), volume::Listing({entries[0], entries[1]}));
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "File access denied")) << run.out;
  const Bytes kept = ReadAll(dir.File(blocked));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
  ExpectCel(BitmapName(PayloadOffset(entries, 1), 0), picture.cels[0], 0,
            Loaded(TPalette{}, picture.palette));
  CheckFiles({blocked});
}

TEST_F(PictureTest, PixelsPastTheEndLeaveTheTemplateAndColourTable) {
  TPicture picture;
  picture.palette = ThreeByteBlock(10, 30, 5);
  // An offset of 0x10000 lies far past the end of this small volume, so the second cel's record
  // can be read but its pixels cannot.
  picture.cels = {{.width = 3, .height = 2}, {.width = 4, .height = 4, .pixelOffset = 0x10000}};
  const std::vector<TEntry> entries = {PictureEntry(picture), PlainEntry(30)};
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ListingPart(run.out), volume::Listing({entries[0]}));
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "Read beyond end of file")) << run.out;
  const TPalette palette = Loaded(TPalette{}, picture.palette);
  ExpectCel(BitmapName(13, 0), picture.cels[0], 0, palette);
  // 1078 bytes are the 54 bytes of bitmap headers and 256 colours of 4 bytes: 54 + 1024. No pixel
  // row follows.
  ExpectCutShort(BitmapName(13, 1), picture.cels[1], 1, palette, 1078);
  CheckFiles();
}

TEST_F(PictureTest, TagIsReadAtOffset13WhenPackedSizeIsZero) {
  // The picture's bytes follow a header whose packedSize is 0: the scan finds
  // the tag there and exports the picture, then reads the same bytes as the
  // next entry's header.
  TPicture picture;
  picture.palette = ThreeByteBlock(0, 8, 1);
  picture.cels = {{.width = 3, .height = 2, .pixels = Bytes{0, 1, 2, 3, 4, 5}}};
  std::vector<TEntry> entries = {PictureEntry(picture)};
  // Changed before the volume is built, so the header says 0 while the payload still follows it.
  // The next header is then looked for at 0 + 13 = 13, where the picture begins.
  entries[0].packedSize = 0;
  const Bytes bytes = volume::BuildVolume(entries);
  WriteVolume(bytes);
  // The second entry's sizes, read from the picture's bytes.
  const std::uint32_t packed = volume::Read32(bytes, 16);
  const std::uint32_t unpacked = volume::Read32(bytes, 20);
  // The second entry's payload would start at 13 + 13 = 26. Its size must lead past the end of the
  // volume, or the scan would find more entries than the two lines expected below. The sum is made
  // in 64 bits because a large packed size could wrap in 32.
  ASSERT_GT(std::uint64_t{26} + packed, bytes.size()) << "the second entry ends the scan";
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, volume::ListingLine(0, 0, 0) + volume::ListingLine(13, packed, unpacked));
  ExpectCel(BitmapName(13, 0), picture.cels[0], 0, Loaded(TPalette{}, picture.palette));
  CheckFiles();
}

// 4097 x 4097 pixels are more than the 16 MiB buffer holds: 4095 rows fit.
TPicture BigPicture() {
  TPicture picture;
  picture.palette = ThreeByteBlock(0, 256, 77);
  // 4095 rows of 4097 bytes are 16777215, one byte under 16 MiB, so two rows are left for a second
  // read. In the file each row is padded to 4100 bytes.
  picture.cels = {{.width = 4097, .height = 4097}};
  return picture;
}

// Checks that the rows of the second read follow those of the first without a gap or a repeat.
TEST_F(PictureTest, CelOverTheBufferSizeIsWrittenWhole) {
  const TPicture picture = BigPicture();
  const std::vector<TEntry> entries = {PlainEntry(20), PictureEntry(picture)};
  WriteVolume(volume::BuildVolume(entries));
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, volume::Listing(entries));
  ExpectCel(BitmapName(PayloadOffset(entries, 1), 0), picture.cels[0], 0,
            Loaded(TPalette{}, picture.palette));
  CheckFiles();
}

TEST_F(PictureTest, CelOverTheBufferSizeCutShortKeepsTheRowsWritten) {
  const TPicture picture = BigPicture();
  const std::vector<TEntry> entries = {PictureEntry(picture)};
  Bytes bytes = volume::BuildVolume(entries);
  bytes.resize(bytes.size() - 100);  // the last two rows are not all there
  WriteVolume(bytes);
  const TRun run = RunIt();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ListingPart(run.out), volume::Listing(entries));
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "Read beyond end of file")) << run.out;
  // The second read wants 2 x 4097 = 8194 bytes and finds 8094. One of its rows is there in full,
  // yet neither is written: the file keeps just the first read's 4095 padded rows after the 1078
  // bytes before the pixels.
  ExpectCutShort(BitmapName(13, 0), picture.cels[0], 0, Loaded(TPalette{}, picture.palette),
                 1078 + 4095 * 4100);
  CheckFiles();
}

}  // namespace
