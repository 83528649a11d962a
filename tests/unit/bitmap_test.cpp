// The bitmap steps write exactly the layout an 8-bit palettised bitmap needs:
// the file is compared byte for byte with one built here by hand, field by
// field, from the numbers each case states.
#include "picture/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "picture/palette.h"
#include "testing/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put(Bytes& bytes, std::initializer_list<unsigned char> values) {
  bytes.insert(bytes.end(), values);
}

void Put32(Bytes& bytes, std::uint32_t value) {
  Put(bytes, {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)});
}

TEST(BitmapTest, LayoutOfPaddedAndEmptyCels) {
  struct Case {
    std::uint16_t width;
    std::uint16_t height;
    std::uint32_t stride;      // bytes per stored row
    std::uint32_t fileSize;    // the value at offset 2 and the file's length
    unsigned char height4[4];  // the bytes at offset 22
  };
  const Case cases[] = {
      {5, 2, 8, 1094, {0xFE, 0xFF, 0xFF, 0xFF}},  // three zero bytes after each row
      {4, 3, 4, 1090, {0xFD, 0xFF, 0xFF, 0xFF}},  // no padding
      {3, 3, 4, 1090, {0xFD, 0xFF, 0xFF, 0xFF}},  // one zero byte after each row
      {0, 3, 0, 1078, {0xFD, 0xFF, 0xFF, 0xFF}},  // no pixels, the height still set
      {6, 0, 8, 1078, {0x00, 0x00, 0x00, 0x00}},  // no rows
  };

  // A colour table with every byte telling its place.
  for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    gPaletteTable[i] = {level, static_cast<std::uint8_t>(255 - level),
                        static_cast<std::uint8_t>(level ^ 0x5A), 0};
  }
  std::uint8_t pixels[64];
  for (std::size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<std::uint8_t>(0xA0 + i);

  TTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " height " + std::to_string(c.height));
    Bytes expected;
    Put(expected, {'B', 'M'});
    Put32(expected, c.fileSize);
    Put(expected, {0, 0, 0, 0});              // reserved
    Put(expected, {0x36, 0x04, 0x00, 0x00});  // rows at 1078
    Put(expected, {0x28, 0x00, 0x00, 0x00});  // information header of 40 bytes
    Put32(expected, c.width);
    Put(expected, {c.height4[0], c.height4[1], c.height4[2], c.height4[3]});
    Put(expected, {1, 0, 8, 0});              // one plane, 8 bits per pixel
    Put(expected, {0, 0, 0, 0, 0, 0, 0, 0});  // no compression, image size 0
    Put(expected, {1, 0, 0, 0, 1, 0, 0, 0});  // 1 pixel per metre both ways
    Put(expected, {0, 0, 0, 0, 0, 0, 0, 0});  // all colours used and important
    for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
      const auto level = static_cast<unsigned char>(i);
      Put(expected, {level, static_cast<unsigned char>(255 - level),
                     static_cast<unsigned char>(level ^ 0x5A), 0});
    }
    for (std::uint32_t row = 0; row < c.height; ++row) {
      for (std::uint32_t x = 0; x < c.stride; ++x) {
        expected.push_back(x < c.width ? pixels[row * c.width + x] : 0);
      }
    }
    ASSERT_EQ(expected.size(), c.fileSize);

    const std::string path = dir.File("cel.bmp");
    WriteAll(path, std::string(3000, 'x'));  // an existing file is emptied first
    TCheckedFile file{};
    BeginBitmap(file, path.c_str());
    StartRows(file);
    WriteRows(file, pixels, sizeof pixels, c.width, c.height);
    FinishBitmap(file, c.width, c.height);
    EXPECT_FALSE(file.isOpen);
    EXPECT_EQ(ReadAll(path), expected);
  }

  // The template itself keeps size, width and height at 0.
  const std::uint8_t zeros[4] = {};
  EXPECT_EQ(std::memcmp(kBitmapTemplate + 2, zeros, 4), 0);
  EXPECT_EQ(std::memcmp(kBitmapTemplate + 18, zeros, 4), 0);
  EXPECT_EQ(std::memcmp(kBitmapTemplate + 22, zeros, 4), 0);
}

}  // namespace
