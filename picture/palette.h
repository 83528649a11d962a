// The palette table and its load from a picture's palette block.
//
// The table is the one colour table every bitmap file carries. It is static,
// all zero at start, and keeps its contents from one picture to the next: a
// palette block overwrites only the entries it sets.
#pragma once

#include <cstdint>

#include "fileio/checked_file.h"

// One colour in bitmap colour-table order.
struct TPaletteEntry {
  std::uint8_t blue;
  std::uint8_t green;
  std::uint8_t red;
  std::uint8_t zero;
};

inline constexpr std::uint32_t kPaletteEntries = 256;

using TPaletteTable = TPaletteEntry[kPaletteEntries];
static_assert(sizeof(TPaletteTable) == 1024);

// The palette table of the run.
extern TPaletteTable gPaletteTable;

// Loads the palette block at `payloadOffset` + `paletteOffset` of `volume`
// into the table, leaving the volume's position after the last colour read.
// Colours whose table index would be 256 or more are read but not stored.
void LoadPalette(TCheckedFile& volume, std::uint32_t payloadOffset, std::uint32_t paletteOffset);
