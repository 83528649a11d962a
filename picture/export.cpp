#include "picture/export.h"

#include <algorithm>
#include <cstring>

#include "fileio/hex_text.h"
#include "fileio/os.h"
#include "fileio/position.h"
#include "picture/bitmap.h"
#include "picture/palette.h"

namespace {

// The pixel buffer: one cel at a time, or a run of whole rows of a bigger one.
constexpr std::int32_t kPixelBufferSize = 16 * 1024 * 1024;

// Offsets within a picture payload and within a cel record.
constexpr std::uint32_t kHeaderFieldsAt = 2;
constexpr std::uint32_t kFirstRecordAt = 14;
constexpr std::uint32_t kPixelOffsetAt = 24;

constexpr int kCelIndexDigits = 2;
// "PPPPPPPP_" + up to 8 index digits + ".bmp" + terminator.
constexpr int kNameRoom = kMaxHexDigits + 1 + kMaxHexDigits + 4 + 1;

struct TPictureHeader {
  std::uint16_t celCount;
  std::uint16_t celRecordSize;
  std::uint16_t paletteOffset;
};

struct TCel {
  std::uint16_t width;
  std::uint16_t height;
  std::uint32_t pixelOffset;
};

TPictureHeader gHeader;
TCel gCel;
TCheckedFile gBitmap;
std::uint8_t gPixels[kPixelBufferSize];
bool gPixelsAdvised = false;

void FormatBitmapName(char (&name)[kNameRoom], std::uint32_t payloadOffset,
                      std::uint32_t celIndex) {
  int length = FormatHex(name, payloadOffset, kMaxHexDigits);
  name[length++] = '_';
  length += FormatHex(name + length, celIndex, kCelIndexDigits);
  std::memcpy(name + length, ".bmp", 5);
}

// Reads the cel's pixels and writes its rows. A cel that fits the buffer is
// read in one go; a bigger one in runs of whole rows, each read where the last
// one ended and written before the next is read.
void CopyRows(TCheckedFile& volume) {
  const std::uint32_t width = gCel.width;
  const std::uint32_t height = gCel.height;
  const std::uint32_t rowsPerRun =
      width == 0 ? height : std::min(height, static_cast<std::uint32_t>(kPixelBufferSize) / width);
  std::uint32_t rowsDone = 0;
  do {
    const std::uint32_t rows = std::min(rowsPerRun, height - rowsDone);
    ReadExact(volume, gPixels, static_cast<std::int32_t>(rows * width));
    CheckResult();
    if (rowsDone == 0) StartRows(gBitmap);
    WriteRows(gBitmap, gPixels, kPixelBufferSize, width, rows);
    rowsDone += rows;
  } while (rowsDone < height);
}

}  // namespace

void ExportPicture(TCheckedFile& volume, std::uint32_t payloadOffset) {
  if (!gPixelsAdvised) {
    // A big cel fills the whole buffer: fewer, larger pages fault in faster.
    os::AdviseWholeUse(gPixels, kPixelBufferSize);
    gPixelsAdvised = true;
  }
  SeekTo(volume, PositionAfter(payloadOffset, kHeaderFieldsAt));
  CheckResult();
  ReadExact(volume, gHeader.celCount, 2);
  CheckResult();
  ReadExact(volume, gHeader.celRecordSize, 2);
  CheckResult();
  ReadExact(volume, gHeader.paletteOffset, 2);
  CheckResult();

  LoadPalette(volume, payloadOffset, gHeader.paletteOffset);

  std::uint32_t celsLeft = gHeader.celCount;
  std::uint32_t recordOffset = kFirstRecordAt;
  std::uint32_t celIndex = 0;
  while (celsLeft > 0) {
    char name[kNameRoom];
    FormatBitmapName(name, payloadOffset, celIndex);
    BeginBitmap(gBitmap, volume, name);

    SeekTo(volume, PositionAfter(payloadOffset, recordOffset));
    CheckResult();
    ReadExact(volume, gCel.width, 2);
    CheckResult();
    ReadExact(volume, gCel.height, 2);
    CheckResult();
    SeekTo(volume, PositionAfter(payloadOffset, recordOffset + kPixelOffsetAt));
    CheckResult();
    ReadExact(volume, gCel.pixelOffset, 4);
    CheckResult();
    SeekTo(volume, PositionAfter(payloadOffset, gCel.pixelOffset));
    CheckResult();
    CopyRows(volume);
    FinishBitmap(gBitmap, gCel.width, gCel.height);

    --celsLeft;
    ++celIndex;
    recordOffset += gHeader.celRecordSize;
  }
}
