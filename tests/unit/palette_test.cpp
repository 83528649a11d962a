// The palette load on hand-made palette blocks: which entries change, to what,
// where the volume's position is left, and how a short block fails. Before
// each case a full block is loaded, so every case also shows that entries the
// case's block does not set keep the earlier picture's colours.
#include "picture/palette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/failure.h"
#include "testing/failure_code_name.h"
#include "testing/temp_dir.h"
#include "testing/volume_builder.h"

namespace {

using volume::Bytes;

struct TRgb {
  unsigned char red;
  unsigned char green;
  unsigned char blue;
};

// The 37-byte head of a palette block.
Bytes Head(std::uint32_t firstIndex, std::uint16_t colourCount) {
  Bytes head(37, 0x77);  // the parts that are not read hold something
  for (std::uint32_t i = 0; i < 4; ++i)
    head[25 + i] = static_cast<unsigned char>(firstIndex >> (8 * i));
  head[29] = static_cast<unsigned char>(colourCount);
  head[30] = static_cast<unsigned char>(colourCount >> 8);
  return head;
}

Bytes operator+(Bytes bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

TRgb BaseColour(std::uint32_t i) {
  return {static_cast<unsigned char>(i ^ 0x33), static_cast<unsigned char>(i),
          static_cast<unsigned char>(255 - i)};
}

struct PaletteTest : ::testing::Test {
  TTempDir dir;

  void SetUp() override { SetFailureCode(0); }

  // Loads the block at payloadOffset + paletteOffset of a volume holding
  // `bytes`; gives the failure code (0 for none) and the position left.
  TCode Load(const Bytes& bytes, std::uint32_t payloadOffset, std::uint32_t paletteOffset,
             std::int32_t* position) {
    const std::string path = dir.File(volume::kVolumeName);
    WriteAll(path, std::string(bytes.begin(), bytes.end()));
    TCheckedFile volume{};
    AttachName(volume, path.c_str());
    OpenForUpdate(volume);
    CheckResult();
    TCode code = 0;
    try {
      LoadPalette(volume, payloadOffset, paletteOffset);
      *position = CurrentPosition(volume);
    } catch (const EInOutError& failure) {
      code = failure.Code();
    }
    Release(volume);
    CheckResult();
    return code;
  }

  void LoadBase() {
    Bytes entries;
    for (std::uint32_t i = 0; i < 256; ++i) {
      const TRgb c = BaseColour(i);
      entries.insert(entries.end(), {c.red, c.green, c.blue});
    }
    std::int32_t position = 0;
    ASSERT_EQ(Load(Head(0, 256) + entries, 0, 0, &position), 0);
  }
};

TEST_F(PaletteTest, BlocksOfEveryShape) {
  struct TCase {
    const char* what;
    Bytes block;  // from the block's start to the end of the volume
    std::vector<std::pair<std::uint32_t, TRgb>> stored;
    TCode code;               // the failure, 0 for none
    std::uint32_t blockUsed;  // bytes of the block read when the load ends well
    std::uint32_t payloadOffset = 5;
    std::uint32_t paletteOffset = 11;  // the block is always at volume offset 16
  };

  Bytes many;  // 240 colours, the first red not 1
  std::vector<std::pair<std::uint32_t, TRgb>> manyStored;
  for (std::uint32_t k = 0; k < 240; ++k) {
    const TRgb c = {static_cast<unsigned char>(k + 2), static_cast<unsigned char>(k * 7),
                    static_cast<unsigned char>(250 - k)};
    many.insert(many.end(), {c.red, c.green, c.blue});
    manyStored.push_back({16 + k, c});
  }

  const TCase cases[] = {
      {"3-byte entries, first byte 10",
       Head(0, 2) + Bytes{10, 20, 30, 40, 50, 60},
       {{0, {10, 20, 30}}, {1, {40, 50, 60}}},
       0,
       43},
      {"3-byte entries, first byte 0; a later first byte 1 changes nothing",
       Head(7, 2) + Bytes{0, 20, 30, 1, 2, 3},
       {{7, {0, 20, 30}}, {8, {1, 2, 3}}},
       0,
       43},
      {"3-byte entries, first byte 255",
       Head(200, 1) + Bytes{255, 0, 9},
       {{200, {255, 0, 9}}},
       0,
       40},
      {"4-byte entries: the flag is skipped, later flags 0 and 7 still 4-byte",
       Head(3, 3) + Bytes{1, 10, 20, 30, 0, 40, 50, 60, 7, 70, 80, 90},
       {{3, {10, 20, 30}}, {4, {40, 50, 60}}, {5, {70, 80, 90}}},
       0,
       49},
      {"no colours: the byte at 37 is still read", Head(9, 0) + Bytes{1}, {}, 0, 37},
      {"no colours, and the block ends at 36", Head(9, 0), {}, kCodeShortRead, 0},
      {"firstIndex 16 and 240 colours leave 0 to 15 alone", Head(16, 240) + many, manyStored, 0,
       37 + 720},
      {"colours past entry 255 are read but not stored",
       Head(254, 4) + Bytes{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {{254, {5, 6, 7}}, {255, {8, 9, 10}}},
       0,
       49},
      {"colours past entry 255 that run past the end still fail",
       Head(254, 4) + Bytes{5, 6, 7, 8, 9, 10, 11, 12, 13},
       {{254, {5, 6, 7}}, {255, {8, 9, 10}}},
       kCodeShortRead,
       0},
      {"a firstIndex near 2^32 does not wrap into the table",
       Head(0xFFFFFFFE, 4) + Bytes{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {},
       0,
       49},
      {"a 4-byte block near 2^32 neither",
       Head(0xFFFFFFFF, 2) + Bytes{1, 5, 6, 7, 1, 8, 9, 10},
       {},
       0,
       45},
      {"the block position is an unsigned 32-bit sum",
       Head(40, 1) + Bytes{21, 22, 23},
       {{40, {21, 22, 23}}},
       0,
       40,
       0xFFFFFFF5,
       0x1B},
  };

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    LoadBase();
    std::int32_t position = -1;
    const TCode code = Load(Bytes(16, 0xEE) + c.block, c.payloadOffset, c.paletteOffset, &position);
    EXPECT_EQ(code, c.code);
    if (c.code == TCode(0)) {
      EXPECT_EQ(position, static_cast<std::int32_t>(16 + c.blockUsed))
          << "the position is left after the last colour read";
    }
    std::vector<TRgb> expected;
    for (std::uint32_t i = 0; i < 256; ++i) expected.push_back(BaseColour(i));
    for (const auto& [index, colour] : c.stored) expected[index] = colour;
    for (std::uint32_t i = 0; i < 256; ++i) {
      const TPaletteEntry& entry = gPaletteTable[i];
      EXPECT_TRUE(entry.blue == expected[i].blue && entry.green == expected[i].green &&
                  entry.red == expected[i].red && entry.zero == 0)
          << "entry " << i << ": blue " << int{entry.blue} << " green " << int{entry.green}
          << " red " << int{entry.red} << " zero " << int{entry.zero};
    }
  }
}

}  // namespace
