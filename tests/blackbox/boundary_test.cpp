// Pictures around 2 GiB, in sparse volumes: every step of the palette load and
// the export that seeks or reads next to offset 2^31.
//
// Offsets are unsigned 32-bit values and every sum and difference of them is
// an unsigned 32-bit operation that wraps at 4 GiB; the seek takes the result
// as a signed 32-bit position. So a seek to 2^31 or more is refused (131),
// while a read that starts below 2^31 goes on across it; a position asked
// back at 2^31 or more is negative, and a step back from it lands below 2^31
// again. Each row's outcome (the listing, the report, the bitmap files) is
// worked out by hand in its comment from these rules.
//
// Every volume has the same entry at offset 0, whose packed size leads over a
// hole to the picture entry (at E = 0x7FFEFFF3, payload P = 0x7FFF0000, unless
// the row says otherwise), and ends where the row's last bytes end; the
// picture entry's packed size reaches that end, so the scan stops after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_files.h"
#include "harness.h"
#include "testing/sparse_check.h"

namespace {

using blackbox::BitmapName;
using blackbox::CompleteCel;
using blackbox::CutShortCel;
using blackbox::Loaded;
using blackbox::TExpectedFile;
using blackbox::TPalette;
using blackbox::TRun;
using volume::Bytes;
using volume::CelRecordAt;
using volume::PictureHeadAt;
using volume::TPaletteBlock;
using volume::TStretch;

constexpr std::uint32_t kEntry = 0x7FFEFFF3;
constexpr std::uint32_t kPayload = kEntry + 13;  // 0x7FFF0000

TStretch PaletteAt(std::uint32_t offset, const TPaletteBlock& block) {
  return {offset, volume::PaletteBlockBytes(block)};
}

TPaletteBlock Block(bool fourByte, std::size_t colours) {
  TPaletteBlock block;
  block.fourByte = fourByte;
  const volume::TColour all[] = {{0x10, 0x20, 0x30}, {0x40, 0x50, 0x60}, {0x70, 0x80, 0x90}};
  block.colours.assign(all, all + colours);
  return block;
}

// 3-byte entries, 3 colours: 37 + 9 bytes. The first red, 0x10, is not 1.
const TPaletteBlock kThree = Block(false, 3);
// 3-byte entries, 1 colour: 37 + 3 bytes.
const TPaletteBlock kOne = Block(false, 1);
// 4-byte entries (a flag of 1, then red, green, blue), 2 colours: 37 + 8 bytes.
const TPaletteBlock kFourTwo = Block(true, 2);
// 4-byte entries, 3 colours: 37 + 12 bytes.
const TPaletteBlock kFourThree = Block(true, 3);
// The palette of the rows whose block lies low, at P + 0x40 (to 0x7FFF006B).
const TPaletteBlock kLow = Block(false, 2);

const Bytes kPixels3x2 = {0, 1, 2, 2, 1, 0};
const Bytes kPixels4x2 = {1, 0, 1, 0, 2, 2, 2, 2};
const Bytes kPixels2x2 = {2, 1, 1, 2};

struct TCase {
  const char* what;
  // The picture entry's offset; the entry at 0 leads there.
  std::uint32_t entry;
  std::uint64_t length;
  std::vector<TStretch> stretches;
  std::string listing;
  const char* message;  // the report's message, or nullptr for a complete run
  std::vector<TExpectedFile> files;
};

const char kLeadingLine[] = "00000000 : 7FFEFFE6 -> 7FFEFFE6\r\n";

std::vector<TCase> Cases() {
  const std::string cel00 = BitmapName(kPayload, 0);  // 7FFF0000_00.bmp
  const std::string cel01 = BitmapName(kPayload, 1);
  return {
      // paletteOffset 0xFFDA: the block at 0x7FFFFFDA. Seek 0x7FFFFFF3, read
      // firstIndex and colourCount; the position 0x7FFFFFF9 plus 6 is
      // 0x7FFFFFFF, the peeked byte, 0x10: 3-byte entries. The position is
      // then 2^31, asked back as -2^31; one byte back is 0x7FFFFFFF, a valid
      // seek. The colours are read from 0x7FFFFFFF to 0x80000007 without a
      // seek, all three stored. The cel (record at P + 14, pixels at P + 0x40)
      // is written whole. Length 0x80000008: packed size 0x10008.
      {"block offset 37 at 2^31 - 1, 3-byte entries: the step back lands on 2^31 - 1 and the "
       "colours are read across 2^31",
       kEntry,
       0x80000008,
       {PictureHeadAt(kEntry, 0x80000008, 1, 36, 0xFFDA),
        CelRecordAt(kPayload + 14, 3, 2, 0x40),
        {kPayload + 0x40, kPixels3x2},
        PaletteAt(0x7FFFFFDA, kThree)},
       std::string(kLeadingLine) + "7FFEFFF3 : 00010008 -> 00010008\r\n",
       nullptr,
       {CompleteCel(cel00, 3, 2, kPixels3x2, Loaded(TPalette{}, kThree))}},

      // The same place, 4-byte entries: the peeked byte is the flag 1. Back to
      // 0x7FFFFFFF as above; the skip over the first flag is 0x7FFFFFFF + 1 =
      // 2^31: refused. No bitmap is begun. Length 0x80000007.
      {"block offset 37 at 2^31 - 1, 4-byte entries: the skip over the first flag reaches 2^31",
       kEntry,
       0x80000007,
       {PictureHeadAt(kEntry, 0x80000007, 1, 36, 0xFFDA),
        CelRecordAt(kPayload + 14, 3, 2, 0x40),
        {kPayload + 0x40, kPixels3x2},
        PaletteAt(0x7FFFFFDA, kFourTwo)},
       std::string(kLeadingLine) + "7FFEFFF3 : 00010007 -> 00010007\r\n",
       "I/O error 131",
       {}},

      // paletteOffset 0xFFD1: the block at 0x7FFFFFD1, entries from
      // 0x7FFFFFF6, flags at 0x7FFFFFF6, 0x7FFFFFFA and 0x7FFFFFFE. The last
      // skip lands on 0x7FFFFFFF; red there, green at 2^31, blue at 2^31 + 1,
      // read on without a seek; the load ends. The cel is written whole with
      // the three colours. Length 0x80000002.
      {"4-byte entries, the last flag at 2^31 - 2: its skip lands on 2^31 - 1 and its colour is "
       "read across 2^31",
       kEntry,
       0x80000002,
       {PictureHeadAt(kEntry, 0x80000002, 1, 36, 0xFFD1),
        CelRecordAt(kPayload + 14, 3, 2, 0x40),
        {kPayload + 0x40, kPixels3x2},
        PaletteAt(0x7FFFFFD1, kFourThree)},
       std::string(kLeadingLine) + "7FFEFFF3 : 00010002 -> 00010002\r\n",
       nullptr,
       {CompleteCel(cel00, 3, 2, kPixels3x2, Loaded(TPalette{}, kFourThree))}},

      // paletteOffset 0xFFD6: the block at 0x7FFFFFD6, entries from
      // 0x7FFFFFFB, the second flag at 0x7FFFFFFF. The first colour is read
      // (0x7FFFFFFC to 0x7FFFFFFE); the skip over the second flag is
      // 0x7FFFFFFF + 1 = 2^31: refused before any bitmap. Length 0x80000007.
      {"4-byte entries, the second flag at 2^31 - 1: the skip over it reaches 2^31",
       kEntry,
       0x80000007,
       {PictureHeadAt(kEntry, 0x80000007, 1, 36, 0xFFD6),
        CelRecordAt(kPayload + 14, 3, 2, 0x40),
        {kPayload + 0x40, kPixels3x2},
        PaletteAt(0x7FFFFFD6, kFourThree)},
       std::string(kLeadingLine) + "7FFEFFF3 : 00010007 -> 00010007\r\n",
       "I/O error 131",
       {}},

      // paletteOffset 0xFFDE: the block at 0x7FFFFFDE. Seek 0x7FFFFFF7,
      // firstIndex and colourCount end at 0x7FFFFFFD; plus 6 is 0x80000003:
      // refused before the peek. Length 0x7FFFFFDE + 40 = 0x80000006.
      {"the block head's last 6 bytes straddle 2^31: the move to block offset 37 reaches "
       "2^31 + 3",
       kEntry,
       0x80000006,
       {PictureHeadAt(kEntry, 0x80000006, 1, 36, 0xFFDE),
        CelRecordAt(kPayload + 14, 3, 2, 0x40),
        {kPayload + 0x40, kPixels3x2},
        PaletteAt(0x7FFFFFDE, kOne)},
       std::string(kLeadingLine) + "7FFEFFF3 : 00010006 -> 00010006\r\n",
       "I/O error 131",
       {}},

      // Two cels, celRecordSize 0xFFF0; the palette low (P + 0x40). Cel 0
      // (record at P + 14, pixels at P + 0x100) is written whole. Cel 1: its
      // file is begun (template and colour table, 1078 bytes); its record at
      // P + 14 + 0xFFF0 = 0x7FFFFFFE: width read at 0x7FFFFFFE, height at 2^31
      // (a read, no seek); the seek to P + 0xFFFE + 24 = 0x80000016 is
      // refused. Length 0x7FFFFFFE + 28 = 0x8000001A.
      {"a cel record that begins at 2^31 - 2: its width and height are read, the seek to its "
       "pixel offset field is refused",
       kEntry,
       0x8000001A,
       {PictureHeadAt(kEntry, 0x8000001A, 2, 0xFFF0, 0x40),
        PaletteAt(kPayload + 0x40, kLow),
        CelRecordAt(kPayload + 14, 3, 2, 0x100),
        {kPayload + 0x100, kPixels3x2},
        CelRecordAt(0x7FFFFFFE, 4, 2, 0x100)},
       std::string(kLeadingLine) + "7FFEFFF3 : 0001001A -> 0001001A\r\n",
       "I/O error 131",
       {CompleteCel(cel00, 3, 2, kPixels3x2, Loaded(TPalette{}, kLow)),
        CutShortCel(cel01, 4, 2, kPixels4x2, Loaded(TPalette{}, kLow), 1078)}},

      // celRecordSize 0xFFD8: cel 1's record at 0x7FFFFFE6, its pixel offset
      // field at 0x7FFFFFFE to 0x80000001, read after a seek to 0x7FFFFFFE.
      // Its pixels at P + 0x200. Both cels are written whole. Length
      // 0x7FFFFFE6 + 28 = 0x80000002.
      {"a cel record whose pixel offset field straddles 2^31: the field is read across it",
       kEntry,
       0x80000002,
       {PictureHeadAt(kEntry, 0x80000002, 2, 0xFFD8, 0x40),
        PaletteAt(kPayload + 0x40, kLow),
        CelRecordAt(kPayload + 14, 3, 2, 0x100),
        {kPayload + 0x100, kPixels3x2},
        CelRecordAt(0x7FFFFFE6, 2, 2, 0x200),
        {kPayload + 0x200, kPixels2x2}},
       std::string(kLeadingLine) + "7FFEFFF3 : 00010002 -> 00010002\r\n",
       nullptr,
       {CompleteCel(cel00, 3, 2, kPixels3x2, Loaded(TPalette{}, kLow)),
        CompleteCel(cel01, 2, 2, kPixels2x2, Loaded(TPalette{}, kLow))}},

      // pixelOffset 0xFFFD: the seek to 0x7FFFFFFD is valid, the 8 pixels are
      // read in one go up to 0x80000004. Length 0x80000005.
      {"pixels that straddle 2^31",
       kEntry,
       0x80000005,
       {PictureHeadAt(kEntry, 0x80000005, 1, 36, 0x40),
        PaletteAt(kPayload + 0x40, kLow),
        CelRecordAt(kPayload + 14, 4, 2, 0xFFFD),
        {0x7FFFFFFD, kPixels4x2}},
       std::string(kLeadingLine) + "7FFEFFF3 : 00010005 -> 00010005\r\n",
       nullptr,
       {CompleteCel(cel00, 4, 2, kPixels4x2, Loaded(TPalette{}, kLow))}},

      // pixelOffset 0x10000: P + 0x10000 = 2^31, refused after the bitmap's
      // template and colour table (1078 bytes) are written. Length 0x80000008.
      {"pixels that begin at 2^31",
       kEntry,
       0x80000008,
       {PictureHeadAt(kEntry, 0x80000008, 1, 36, 0x40),
        PaletteAt(kPayload + 0x40, kLow),
        CelRecordAt(kPayload + 14, 4, 2, 0x10000),
        {0x80000000, kPixels4x2}},
       std::string(kLeadingLine) + "7FFEFFF3 : 00010008 -> 00010008\r\n",
       "I/O error 131",
       {CutShortCel(cel00, 4, 2, kPixels4x2, Loaded(TPalette{}, kLow), 1078)}},

      // pixelOffset 0x80010100: P + 0x80010100 = 2^32 + 0x100, which wraps to
      // 0x100, a valid offset inside the hole after the entry at 0; the pixels
      // are read there. (A cel record offset cannot wrap so: it grows by at
      // most 0xFFFF a cel, and a record between 2^31 and 2^32 is refused
      // first.) Length: the end of the palette block, 0x7FFF006B.
      {"a pixel offset whose sum with P wraps past 2^32 lands on 0x100",
       kEntry,
       0x7FFF006B,
       {PictureHeadAt(kEntry, 0x7FFF006B, 1, 36, 0x40),
        PaletteAt(kPayload + 0x40, kLow),
        CelRecordAt(kPayload + 14, 3, 2, 0x80010100),
        {0x100, kPixels3x2}},
       std::string(kLeadingLine) + "7FFEFFF3 : 0000006B -> 0000006B\r\n",
       nullptr,
       {CompleteCel(cel00, 3, 2, kPixels3x2, Loaded(TPalette{}, kLow))}},

      // The picture entry at 0x7FFFFFF2: its header is read up to 0x7FFFFFFE,
      // the tag 14 at 0x7FFFFFFF and 2^31 (reads, no seek), and the entry is
      // listed; P = 0x7FFFFFFF, and the export's first seek, to P + 2 =
      // 0x80000001, is refused. Length P + 14 = 0x8000000D.
      {"a picture whose tag straddles 2^31: the export's first seek is refused",
       0x7FFFFFF2,
       0x8000000D,
       {PictureHeadAt(0x7FFFFFF2, 0x8000000D, 1, 36, 0x40)},
       "00000000 : 7FFFFFE5 -> 7FFFFFE5\r\n7FFFFFF2 : 0000000E -> 0000000E\r\n",
       "I/O error 131",
       {}},
  };
}

TEST(Around2GiBTest, EverySeekAndReadNextTo2GiB) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    const std::string path = dir.File(blackbox::kVolumeName);
    std::vector<TStretch> stretches = c.stretches;
    stretches.insert(stretches.begin(), volume::LeadingEntry(c.entry));
    volume::WriteSparseVolume(path, c.length, stretches);

    const TRun run = blackbox::Run(dir.path.string());
    EXPECT_EQ(run.err, "");
    if (c.message == nullptr) {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(run.out, c.listing);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(blackbox::ListingPart(run.out), c.listing);
      EXPECT_TRUE(blackbox::IsFailureReport(run.out, "EInOutError", c.message)) << run.out;
    }
    EXPECT_EQ(volume::SparseDifference(path, c.length, stretches), "") << "the volume was changed";
    blackbox::ExpectFiles(dir.path, c.files);
  }
}

}  // namespace
