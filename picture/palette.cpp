#include "picture/palette.h"

#include "fileio/position.h"

TPaletteTable gPaletteTable;

namespace {

// Offsets within a palette block.
constexpr std::uint32_t kFirstIndexAt = 25;
// From just after the colour count (offset 31) to the first entry (offset 37).
constexpr std::uint32_t kRestOfHead = 6;
// The first entry's first byte marks 4-byte entries with this value.
constexpr std::uint8_t kFourByteMark = 1;

// The fields of the block being loaded.
std::uint32_t gFirstIndex;
std::uint16_t gColourCount;
std::uint8_t gWidthMark;
std::uint8_t gRed;
std::uint8_t gGreen;
std::uint8_t gBlue;

}  // namespace

void LoadPalette(TCheckedFile& volume, std::uint32_t payloadOffset, std::uint32_t paletteOffset) {
  SeekTo(volume, PositionAfter(payloadOffset, paletteOffset + kFirstIndexAt));
  CheckResult();
  ReadExact(volume, gFirstIndex, 4);
  CheckResult();
  ReadExact(volume, gColourCount, 2);
  CheckResult();
  std::uint32_t offset = OffsetOf(CurrentPosition(volume));
  CheckResult();
  SeekTo(volume, PositionAfter(offset, kRestOfHead));
  CheckResult();
  ReadExact(volume, gWidthMark, 1);
  CheckResult();
  const bool fourByte = gWidthMark == kFourByteMark;
  offset = OffsetOf(CurrentPosition(volume));
  CheckResult();
  SeekTo(volume, PositionBefore(offset, 1));  // back to the first entry; a byte was just read
  CheckResult();

  // Held wider than the 32-bit field so that an index past the table never
  // wraps back into it.
  std::uint64_t index = gFirstIndex;
  while (gColourCount > 0) {
    if (fourByte) {
      offset = OffsetOf(CurrentPosition(volume));
      CheckResult();
      SeekTo(volume, PositionAfter(offset, 1));  // over the flag byte
      CheckResult();
    }
    ReadExact(volume, gRed, 1);
    CheckResult();
    ReadExact(volume, gGreen, 1);
    CheckResult();
    ReadExact(volume, gBlue, 1);
    CheckResult();
    if (index < kPaletteEntries) {
      gPaletteTable[index] = {gBlue, gGreen, gRed, 0};
    }
    ++index;
    --gColourCount;
  }
}
