#include "scan/scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "fileio/checked_file.h"
#include "fileio/hex_text.h"
#include "fileio/position.h"
#include "fileio/std_output.h"
#include "picture/export.h"

static_assert(std::endian::native == std::endian::little,
              "volume fields are read straight into little-endian variables");

namespace {

// The fixed name of the volume, relative to the working directory.
constexpr char kVolumeName[] = "ressci.000";

// The payload tag that marks a picture payload.
constexpr std::uint16_t kPictureTag = 14;

// Length of an entry header in bytes.
constexpr std::uint32_t kEntryHeaderSize = 13;

// Length of a listing line, carriage return and line feed included.
constexpr int kListingLineLength = 33;

struct TEntryHeader {
  std::uint8_t firstId;
  std::uint8_t secondId;
  std::uint8_t thirdId;
  std::uint32_t packedSize;
  std::uint32_t unpackedSize;
  std::uint16_t trailingWord;
};

TCheckedFile gVolume;
TEntryHeader gEntry;
std::uint16_t gPayloadTag;
// The offset of the current entry. Held wider than 32 bits so that a size that
// leads past 4 GiB ends the scan instead of wrapping back to an earlier entry.
std::uint64_t gEntryOffset;

// Writes the listing line text of one entry (without its line end, 31
// characters) into `text`; returns its length.
int FormatListingLine(char* text, std::uint32_t entryOffset, std::uint32_t packedSize,
                      std::uint32_t unpackedSize) {
  int length = FormatHex(text, entryOffset, kMaxHexDigits);
  std::memcpy(text + length, " : ", 3);
  length += 3;
  length += FormatHex(text + length, packedSize, kMaxHexDigits);
  std::memcpy(text + length, " -> ", 4);
  length += 4;
  length += FormatHex(text + length, unpackedSize, kMaxHexDigits);
  return length;
}

void WriteListingLine() {
  char line[kListingLineLength];
  const int length = FormatListingLine(line, static_cast<std::uint32_t>(gEntryOffset),
                                       gEntry.packedSize, gEntry.unpackedSize);
  WriteText(line, length);
  WriteLineEnd();
}

}  // namespace

void RunScan() {
  AttachName(gVolume, kVolumeName);
  OpenForUpdate(gVolume);
  CheckResult();
  gEntryOffset = 0;
  std::int64_t length = 0;
  do {
    SeekTo(gVolume, PositionOfWideOffset(gEntryOffset));
    CheckResult();
    ReadExact(gVolume, gEntry.firstId, 1);
    CheckResult();
    ReadExact(gVolume, gEntry.secondId, 1);
    CheckResult();
    ReadExact(gVolume, gEntry.thirdId, 1);
    CheckResult();
    ReadExact(gVolume, gEntry.packedSize, 4);
    CheckResult();
    ReadExact(gVolume, gEntry.unpackedSize, 4);
    CheckResult();
    ReadExact(gVolume, gEntry.trailingWord, 2);
    CheckResult();
    WriteListingLine();
    CheckResult();
    ReadExact(gVolume, gPayloadTag, 2);
    CheckResult();
    gEntryOffset += kEntryHeaderSize;
    if (gPayloadTag == kPictureTag) {
      ExportPicture(gVolume, static_cast<std::uint32_t>(gEntryOffset));
    }
    gEntryOffset += gEntry.packedSize;
    length = CurrentSize(gVolume);
    CheckResult();
  } while (static_cast<std::int64_t>(gEntryOffset) < length - 16);
  Release(gVolume);
  CheckResult();
}
