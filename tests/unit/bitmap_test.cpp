// The bitmap steps write exactly the layout an 8-bit palettised bitmap needs:
// the file is compared byte for byte with the one the test support builds
// field by field (testing/expected_bitmap.h), and the numbers each case
// states (the file size, the height field, the padded rows) are checked on
// the file itself.
#include "picture/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "picture/palette.h"
#include "testing/expected_bitmap.h"
#include "testing/temp_dir.h"

namespace {

using volume::Bytes;

TEST(BitmapTest, LayoutOfPaddedAndEmptyCels) {
  struct TCase {
    std::uint16_t width;
    std::uint16_t height;
    std::uint32_t stride;     // bytes per stored row
    std::uint32_t fileSize;   // the value at offset 2 and the file's length
    std::uint8_t height4[4];  // the bytes at offset 22
  };
  const TCase cases[] = {
      {5, 2, 8, 1094, {0xFE, 0xFF, 0xFF, 0xFF}},  // three zero bytes after each row
      {4, 3, 4, 1090, {0xFD, 0xFF, 0xFF, 0xFF}},  // no padding
      {3, 3, 4, 1090, {0xFD, 0xFF, 0xFF, 0xFF}},  // one zero byte after each row
      {0, 3, 0, 1078, {0xFD, 0xFF, 0xFF, 0xFF}},  // no pixels, the height still set
      {6, 0, 8, 1078, {0x00, 0x00, 0x00, 0x00}},  // no rows
  };

  // A colour table with every byte telling its place.
  bmp::TPalette palette;
  for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    gPaletteTable[i] = {level, static_cast<std::uint8_t>(255 - level),
                        static_cast<std::uint8_t>(level ^ 0x5A), 0};
    palette[i] = {.red = gPaletteTable[i].red,
                  .green = gPaletteTable[i].green,
                  .blue = gPaletteTable[i].blue};
  }
  std::uint8_t pixels[64];
  for (std::size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<std::uint8_t>(0xA0 + i);

  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " height " + std::to_string(c.height));
    const Bytes expected =
        bmp::Complete(c.width, c.height, Bytes(pixels, pixels + c.width * c.height), palette);
    ASSERT_EQ(expected.size(), c.fileSize);

    const std::string path = dir.File("cel.bmp");
    WriteAll(path, std::string(3000, 'x'));  // an existing file is emptied first
    TCheckedFile file{};
    const TCheckedFile noVolume{};
    BeginBitmap(file, noVolume, path.c_str());
    StartRows(file);
    WriteRows(file, pixels, sizeof pixels, c.width, c.height);
    FinishBitmap(file, c.width, c.height);
    EXPECT_FALSE(file.isOpen);
    const Bytes written = ReadAll(path);
    EXPECT_TRUE(written == expected) << bmp::Difference(written, expected);

    ASSERT_EQ(written.size(), c.fileSize);
    EXPECT_EQ(volume::Read32(written, bmp::kSizeAt), c.fileSize);
    EXPECT_TRUE(std::equal(c.height4, c.height4 + 4, written.begin() + bmp::kHeightAt));
    for (std::uint32_t row = 0; row < c.height; ++row) {
      for (std::uint32_t x = c.width; x < c.stride; ++x) {
        EXPECT_EQ(written[bmp::kRowsAt + row * c.stride + x], 0) << "row " << row << " at " << x;
      }
    }
  }

  // The template itself keeps size, width and height at 0.
  const std::uint8_t zeros[4] = {};
  for (const std::size_t field : bmp::kPatchedFields) {
    EXPECT_EQ(std::memcmp(kBitmapTemplate + field, zeros, 4), 0) << "field at " << field;
  }
}

}  // namespace
