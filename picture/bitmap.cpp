#include "picture/bitmap.h"

#include "fileio/position.h"
#include "picture/palette.h"

namespace {

constexpr std::int32_t kBitmapTemplateSize = 54;
// Where the pixel rows begin: the template and the 1024-byte colour table.
constexpr std::int32_t kPixelRowsAt = 1078;

constexpr std::int32_t kFileSizeAt = 2;
constexpr std::int32_t kWidthAt = 18;
constexpr std::int32_t kColourTableAt = kBitmapTemplateSize;

// Rows are padded until the position minus 2 is a multiple of 4; 1078 - 2 is
// one, so every row ends on a multiple of 4 from the start of the rows.
constexpr std::uint32_t kPaddingBase = 2;

const std::uint8_t kZero = 0;

// The patched fields.
std::uint32_t gWidthField;
std::int32_t gHeightField;
std::uint32_t gFileSizeField;

}  // namespace

// All fields little-endian.
const std::uint8_t kBitmapTemplate[kBitmapTemplateSize] = {
    'B',  'M',         // 0: signature
    0,    0,    0, 0,  // 2: file size in bytes, patched last
    0,    0,           // 6: reserved
    0,    0,           // 8: reserved
    0x36, 0x04, 0, 0,  // 10: offset of the pixel rows, 1078
    40,   0,    0, 0,  // 14: information header size
    0,    0,    0, 0,  // 18: width in pixels, patched last
    0,    0,    0, 0,  // 22: height in pixels, patched last (negative: top row first)
    1,    0,           // 26: colour planes
    8,    0,           // 28: bits per pixel
    0,    0,    0, 0,  // 30: compression, none
    0,    0,    0, 0,  // 34: image size, left 0
    1,    0,    0, 0,  // 38: horizontal resolution, pixels per metre
    1,    0,    0, 0,  // 42: vertical resolution, pixels per metre
    0,    0,    0, 0,  // 46: colours used, 0 for all 256
    0,    0,    0, 0,  // 50: important colours
};

void BeginBitmap(TCheckedFile& file, const TCheckedFile& volume, const char* name) {
  AttachName(file, name);
  CreateForUpdate(file, volume);
  CheckResult();
  SeekTo(file, 0);
  CheckResult();
  WriteExact(file, kBitmapTemplate, kBitmapTemplateSize);
  CheckResult();
  SeekTo(file, kColourTableAt);
  CheckResult();
  WriteExact(file, gPaletteTable, static_cast<std::int32_t>(sizeof gPaletteTable));
  CheckResult();
}

void StartRows(TCheckedFile& file) {
  SeekTo(file, kPixelRowsAt);
  CheckResult();
}

void WriteRows(TCheckedFile& file, const std::uint8_t* pixels, std::int32_t room,
               std::uint32_t width, std::uint32_t rows) {
  // The caller's pixels hold rows * width bytes, at most `room`.
  std::int32_t rowAt = 0;
  for (std::uint32_t row = 0; row < rows; ++row) {
    WriteBytes(file, pixels + rowAt, room - rowAt, static_cast<std::int32_t>(width));
    CheckResult();
    for (;;) {
      const std::int32_t position = CurrentPosition(file);
      CheckResult();
      // A bitmap past 2 GiB gives negative positions: its offset, taken modulo
      // 2^32 (a multiple of 4), pads the same.
      if ((OffsetOf(position) - kPaddingBase) % 4 == 0) break;
      WriteExact(file, kZero, 1);
      CheckResult();
    }
    rowAt += static_cast<std::int32_t>(width);
  }
}

void FinishBitmap(TCheckedFile& file, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t pad = (4 - width % 4) % 4;
  gWidthField = width;
  gHeightField = -static_cast<std::int32_t>(height);
  gFileSizeField = width * height + pad * height + static_cast<std::uint32_t>(kPixelRowsAt);
  SeekTo(file, kWidthAt);
  CheckResult();
  WriteExact(file, gWidthField, 4);
  CheckResult();
  WriteExact(file, gHeightField, 4);
  CheckResult();
  SeekTo(file, kFileSizeAt);
  CheckResult();
  WriteExact(file, gFileSizeField, 4);
  CheckResult();
  Release(file);
  CheckResult();
}
