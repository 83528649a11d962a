// Builds resource volumes for tests, benchmarks and the demo.
//
// A volume is described as entries; pictures as cels and a palette block. The
// builder computes every offset and size, and each field it computes can be
// overridden to make a broken volume. Every member of the descriptions has
// an initializer, so a designated initializer names only what it sets:
// {.width = 3, .height = 2}.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace volume {

// The name the program opens its volume by, in its working directory (the
// program's own is scan/scan.cpp's): the one name of the tests, the benchmark
// and the fuzz targets.
inline constexpr char kVolumeName[] = "ressci.000";

using Bytes = std::vector<std::uint8_t>;

struct TColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct TPaletteBlock {
  std::uint32_t firstIndex = 0;
  std::vector<TColour> colours = {};
  // 4-byte entries: a flag byte, then red, green, blue. The first entry's flag
  // is always 1 (that is what marks the block as 4-byte); later flags are
  // `laterFlag`. 3-byte entries: red, green, blue; a first red of 1 would make
  // the block read as 4-byte, which is the caller's business.
  bool fourByte = false;
  std::uint8_t laterFlag = 1;
  // Overrides the colour count written into the block.
  std::optional<std::uint16_t> colourCount = {};
};

// The 37-byte head of a palette block plus its entries.
Bytes PaletteBlockBytes(const TPaletteBlock& block);

struct TCel {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  // width * height palette indices, top row first; empty means a pattern is made.
  Bytes pixels = {};
  // Overrides the pixel offset (relative to the payload) written into the record.
  std::optional<std::uint32_t> pixelOffset = {};
};

// The pattern used when a cel's pixels are not given.
Bytes PatternPixels(std::uint16_t width, std::uint16_t height, std::uint8_t seed);

inline constexpr std::uint16_t kDefaultCelRecordSize = 36;

struct TPicture {
  std::vector<TCel> cels = {};
  TPaletteBlock palette = {};
  // Overrides of the header fields (default: the number of cels, 36, and the
  // offset where the builder put the palette block).
  std::optional<std::uint16_t> celCount = {};
  std::uint16_t celRecordSize = kDefaultCelRecordSize;
  std::optional<std::uint16_t> paletteOffset = {};
};

// Payload layout: the 14-byte header (tag 14), the cel records from offset 14
// on, the palette block, then the pixels of every cel in order.
Bytes PicturePayload(const TPicture& picture);

// The parts of a picture payload one by one, for layouts that PicturePayload
// does not make (parts far apart or out of order, placed by the caller): the
// 14-byte picture header, and the 28 bytes of a cel record that are read.
Bytes PictureHeaderBytes(std::uint16_t celCount, std::uint16_t celRecordSize,
                         std::uint16_t paletteOffset);
Bytes CelRecordBytes(std::uint16_t width, std::uint16_t height, std::uint32_t pixelOffset);

// The cels' pixels as the export will read them (the given pixels or the pattern).
Bytes CelPixels(const TCel& cel, std::size_t index);

struct TEntry {
  std::array<std::uint8_t, 3> id = {0x80, 0x00, 0x00};
  Bytes payload = {};
  // Default: the payload's length.
  std::optional<std::uint32_t> packedSize = {};
  // Default: the packed size.
  std::optional<std::uint32_t> unpackedSize = {};
  std::uint16_t trailingWord = 0;
};

// A plain (non-picture) payload of `length` bytes that does not begin with 0E 00.
Bytes PlainPayload(std::size_t length, std::uint8_t seed = 0);

// An entry holding PlainPayload(length, seed), sizes computed.
TEntry PlainEntry(std::size_t length, std::uint8_t seed = 0);

// An entry holding the picture's payload, sizes computed.
TEntry PictureEntry(const TPicture& picture);

// The 13-byte entry header and the payload of each entry, one after the other,
// then `trailing` stray bytes.
Bytes BuildVolume(const std::vector<TEntry>& entries, const Bytes& trailing = {});

// The volume offset of each entry (its payload begins 13 bytes later).
std::vector<std::uint32_t> EntryOffsets(const std::vector<TEntry>& entries);

// The listing line the program prints for an entry, with its line end.
std::string ListingLine(std::uint32_t entryOffset, std::uint32_t packedSize,
                        std::uint32_t unpackedSize);

// The listing of a whole volume built from `entries` (every entry listed).
std::string Listing(const std::vector<TEntry>& entries);

// The little-endian 32-bit value at `at` in `bytes` (a field of a volume or of
// a bitmap file).
std::uint32_t Read32(const Bytes& bytes, std::size_t at);

// Writes `bytes` to `path`; throws std::runtime_error on failure.
void WriteBytesToFile(const std::string& path, const Bytes& bytes);

// Sparse volumes, for offsets of 2 GiB and more at no cost in disk space: a
// volume of a given length that holds stretches of bytes at their offsets and
// holes (read as zeros, never written) everywhere else.
struct TStretch {
  std::uint64_t offset = 0;
  Bytes bytes = {};
};

// An entry's header and payload as a stretch at `offset`.
TStretch EntryAt(std::uint64_t offset, const TEntry& entry);

// A picture entry at `offset` of which only its header and the picture
// header are written (the cel records, the palette block and the pixels are
// stretches of their own, placed by the caller), with a packed size that
// reaches `end`.
TStretch PictureHeadAt(std::uint64_t offset, std::uint64_t end, std::uint16_t celCount,
                       std::uint16_t celRecordSize, std::uint16_t paletteOffset);

// The part of a cel record that is read, as a stretch at `offset`.
TStretch CelRecordAt(std::uint64_t offset, std::uint16_t width, std::uint16_t height,
                     std::uint32_t pixelOffset);

// The entry at offset 0 of a sparse volume: a few plain bytes, and a packed
// size that leads the scan on to `nextOffset` (at least 13 + 16), over a hole.
TStretch LeadingEntry(std::uint32_t nextOffset);

// Writes a volume of `length` bytes to `path` (replacing any file there),
// with `stretches` at their offsets and holes in between. Throws
// std::runtime_error on failure, or when a stretch lies past `length`.
void WriteSparseVolume(const std::string& path, std::uint64_t length,
                       const std::vector<TStretch>& stretches);

// The pictures of the demo volume, in volume order: 3- and 4-byte palettes,
// odd widths and several cels.
std::vector<TPicture> SamplePictures();

// The demo volume: a few plain entries and the sample pictures.
std::vector<TEntry> SampleEntries();

}  // namespace volume
