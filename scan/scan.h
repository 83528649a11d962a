// The volume scan: one pass over "ressci.000", one listing line per entry, and
// every picture payload handed to the picture export.
#pragma once

#include <cstdint>

// The fixed name of the volume, relative to the working directory.
inline constexpr char kVolumeName[] = "ressci.000";

// The payload tag that marks a picture payload.
inline constexpr std::uint16_t kPictureTag = 14;

// Length of an entry header in bytes.
inline constexpr std::uint32_t kEntryHeaderSize = 13;

// Length of a listing line, carriage return and line feed included.
inline constexpr int kListingLineLength = 33;

// Writes the listing line text of one entry (without its line end, 31
// characters) into `text`; returns its length.
int FormatListingLine(char* text, std::uint32_t entryOffset, std::uint32_t packedSize,
                      std::uint32_t unpackedSize);

// Runs the scan from the volume's first byte to its end. A failure leaves as an
// Exception.
void RunScan();
