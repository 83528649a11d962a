// The bitmap file layout: an uncompressed 8-bit palettised bitmap with a
// 14-byte file header, a 40-byte information header, the 256-entry colour
// table and the pixel rows, top row first, each padded to a multiple of 4.
//
// Every cel is written in three steps on one checked file: BeginBitmap, then
// the rows (StartRows once, WriteRows for each run of rows), then
// FinishBitmap. Size, width and height are patched last, so a file cut short
// by a failure still shows 0 in those three fields.
#pragma once

#include <cstdint>

#include "fileio/checked_file.h"

// The first 54 bytes of every bitmap file; size, width and height are 0.
extern const std::uint8_t kBitmapTemplate[];

// Names and creates the file (or empties an old plain file of that name that
// is not the open `volume`), then writes the template and the palette table.
void BeginBitmap(TCheckedFile& file, const TCheckedFile& volume, const char* name);

// Moves to the first pixel row.
void StartRows(TCheckedFile& file);

// Writes `rows` rows of `width` bytes from `pixels` (which holds `room`
// bytes), each followed by its zero padding.
void WriteRows(TCheckedFile& file, const std::uint8_t* pixels, std::int32_t room,
               std::uint32_t width, std::uint32_t rows);

// Patches width, height and file size, then releases the file.
void FinishBitmap(TCheckedFile& file, std::uint32_t width, std::uint32_t height);
