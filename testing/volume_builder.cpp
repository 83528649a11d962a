/*
 * Turns descriptions of entries, pictures and cels into the bytes of a volume, and works out what
 * a program should list for it. The calls nest: a palette block and the cel pixels go into a
 * picture payload, a payload goes into an entry, and BuildVolume puts the entries end to end.
 * Sizes and offsets come from the bytes actually laid down, and an override replaces only the
 * number written in its field, never the layout. The stretch functions wrap the same pieces with a
 * file offset, for WriteSparseVolume to place in a mostly empty file.
 */
#include "testing/volume_builder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/files.h"

namespace volume {
namespace {

// Little-endian, low 16 bits of the value only. The index is not checked, so the buffer must
// already reach at + 2.
void Put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// 0x12345678 is stored as 78 56 34 12.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

void Append(Bytes& to, const Bytes& from) {
  to.insert(to.end(), from.begin(), from.end());
}

constexpr std::size_t kPaletteHead = 37;
constexpr std::size_t kPictureHeader = 14;
// The last field read, the pixel offset at 24, is 4 bytes long and so ends at 28.
constexpr std::size_t kCelRecordUsed = 28;
constexpr std::size_t kPixelOffsetAt = 24;

}  // namespace

// Two 4-byte colours from index 16 give 37 + 2 * 4 = 45 bytes, with 16 at offset 25 and 2 at
// offset 29. An overridden count changes only the field at 29: the entries that follow are still
// those of the block.
Bytes PaletteBlockBytes(const TPaletteBlock& block) {
  Bytes bytes(kPaletteHead, 0);
  Put32(bytes, 25, block.firstIndex);
  Put16(bytes, 29, block.colourCount.value_or(static_cast<std::uint16_t>(block.colours.size())));
  bool first = true;
  for (const TColour& colour : block.colours) {
    if (block.fourByte) bytes.push_back(first ? 1 : block.laterFlag);
    bytes.push_back(colour.red);
    bytes.push_back(colour.green);
    bytes.push_back(colour.blue);
    first = false;
  }
  // A block with no entries still has the byte at offset 37 that is peeked.
  if (block.colours.empty()) bytes.push_back(block.fourByte ? 1 : 0);
  return bytes;
}

Bytes PatternPixels(std::uint16_t width, std::uint16_t height, std::uint8_t seed) {
  // Widened before multiplying, because two 16-bit values multiply as int and 65535 * 65535 would
  // overflow it.
  Bytes pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      // The seed shifts the whole pattern, so neighbouring cels differ: x = 2, y = 1, seed = 1
      // gives 14 + 13 + 31 = 58.
      pixels[y * width + x] = static_cast<std::uint8_t>((x * 7 + y * 13 + seed * 31) & 0xFF);
    }
  }
  return pixels;
}

// Given pixels are returned as they are, their length not compared with width * height. The index
// serves as the seed modulo 256, so cel 256 has the seed of cel 0.
Bytes CelPixels(const TCel& cel, std::size_t index) {
  if (!cel.pixels.empty()) return cel.pixels;
  return PatternPixels(cel.width, cel.height, static_cast<std::uint8_t>(index));
}

Bytes PictureHeaderBytes(std::uint16_t celCount, std::uint16_t celRecordSize,
                         std::uint16_t paletteOffset) {
  Bytes header(kPictureHeader, 0);
  Put16(header, 0, 14);
  Put16(header, 2, celCount);
  Put16(header, 4, celRecordSize);
  Put16(header, 6, paletteOffset);
  return header;
}

Bytes CelRecordBytes(std::uint16_t width, std::uint16_t height, std::uint32_t pixelOffset) {
  Bytes record(kCelRecordUsed, 0);
  Put16(record, 0, width);
  Put16(record, 2, height);
  Put32(record, kPixelOffsetAt, pixelOffset);
  return record;
}

// The record area is reserved first, as zeros, and its fields are filled in once the positions of
// the palette block and the pixels are known.
Bytes PicturePayload(const TPicture& picture) {
  const std::size_t cels = picture.cels.size();
  // The last record needs its 28 bytes even when the records are spaced closer. Three cels at a
  // spacing of 10 end at 14 + 20 + 28 = 62, not at 14 + 30 = 44; at a spacing of 36 the full 14 +
  // 108 = 122 is the larger.
  const std::size_t recordsEnd =
      kPictureHeader + (cels == 0 ? 0 : (cels - 1) * picture.celRecordSize + kCelRecordUsed);
  const std::size_t recordArea =
      std::max(recordsEnd, kPictureHeader + cels * picture.celRecordSize);
  Bytes payload(recordArea, 0);
  const Bytes palette = PaletteBlockBytes(picture.palette);
  const std::size_t paletteAt = payload.size();
  // With an override the true position is not written, so the limit does not apply.
  if (!picture.paletteOffset && paletteAt > 0xFFFF) {
    throw std::runtime_error("the cel records leave the palette block past a 16-bit offset");
  }
  Append(payload, palette);

  const Bytes header = PictureHeaderBytes(
      picture.celCount.value_or(static_cast<std::uint16_t>(cels)), picture.celRecordSize,
      picture.paletteOffset.value_or(static_cast<std::uint16_t>(paletteAt)));
  std::copy(header.begin(), header.end(), payload.begin());

  for (std::size_t i = 0; i < cels; ++i) {
    const TCel& cel = picture.cels[i];
    const std::size_t record = kPictureHeader + i * picture.celRecordSize;
    // Taken before the pixels are appended: the payload's length at this moment is where they will
    // begin.
    const std::uint32_t pixelsAt = static_cast<std::uint32_t>(payload.size());
    Append(payload, CelPixels(cel, i));
    // Only the fields: records closer than 28 bytes overlap.
    Put16(payload, record, cel.width);
    Put16(payload, record + 2, cel.height);
    Put32(payload, record + kPixelOffsetAt, cel.pixelOffset.value_or(pixelsAt));
  }
  return payload;
}

Bytes PlainPayload(std::size_t length, std::uint8_t seed) {
  Bytes payload(length);
  for (std::size_t i = 0; i < length; ++i) {
    payload[i] = static_cast<std::uint8_t>(seed + i * 3 + 1);
  }
  if (length >= 2 && payload[0] == 14 && payload[1] == 0) payload[1] = 1;
  return payload;
}

TEntry PlainEntry(std::size_t length, std::uint8_t seed) {
  TEntry entry;
  entry.payload = PlainPayload(length, seed);
  return entry;
}

TEntry PictureEntry(const TPicture& picture) {
  TEntry entry;
  entry.payload = PicturePayload(picture);
  return entry;
}

// An overridden packed size goes into the header alone. The payload is still written whole and the
// next header follows it directly.
Bytes BuildVolume(const std::vector<TEntry>& entries, const Bytes& trailing) {
  Bytes bytes;
  for (const TEntry& entry : entries) {
    Bytes header(13, 0);
    header[0] = entry.id[0];
    header[1] = entry.id[1];
    header[2] = entry.id[2];
    const std::uint32_t packed =
        entry.packedSize.value_or(static_cast<std::uint32_t>(entry.payload.size()));
    Put32(header, 3, packed);
    Put32(header, 7, entry.unpackedSize.value_or(packed));
    Put16(header, 11, entry.trailingWord);
    Append(bytes, header);
    Append(bytes, entry.payload);
  }
  Append(bytes, trailing);
  return bytes;
}

// Steps by the real payload length, as BuildVolume does, and not by packedSize. With an overridden
// packed size, a reader that follows the size field arrives elsewhere.
std::vector<std::uint32_t> EntryOffsets(const std::vector<TEntry>& entries) {
  std::vector<std::uint32_t> offsets;
  std::uint32_t at = 0;
  for (const TEntry& entry : entries) {
    offsets.push_back(at);
    at += 13 + static_cast<std::uint32_t>(entry.payload.size());
  }
  return offsets;
}

std::string ListingLine(std::uint32_t entryOffset, std::uint32_t packedSize,
                        std::uint32_t unpackedSize) {
  // A line is 33 characters whatever the values, plus the terminating null. The anomaly tests rely
  // on that fixed length to turn a number of lines into a number of bytes.
  char line[40];
  std::snprintf(line, sizeof line, "%08X : %08X -> %08X\r\n", entryOffset, packedSize,
                unpackedSize);
  return line;
}

std::string Listing(const std::vector<TEntry>& entries) {
  std::string text;
  const std::vector<std::uint32_t> offsets = EntryOffsets(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t packed =
        entries[i].packedSize.value_or(static_cast<std::uint32_t>(entries[i].payload.size()));
    text += ListingLine(offsets[i], packed, entries[i].unpackedSize.value_or(packed));
  }
  return text;
}

// Throws std::out_of_range when fewer than four bytes remain. Each byte is widened before its
// shift so that the top one does not shift into the sign of an int.
std::uint32_t Read32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at)) |
         static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

void WriteBytesToFile(const std::string& path, const Bytes& bytes) {
  WriteAll(path, bytes.data(), bytes.size());
}

TStretch EntryAt(std::uint64_t offset, const TEntry& entry) {
  return {offset, BuildVolume({entry})};
}

TStretch PictureHeadAt(std::uint64_t offset, std::uint64_t end, std::uint16_t celCount,
                       std::uint16_t celRecordSize, std::uint16_t paletteOffset) {
  TEntry entry;
  entry.payload = PictureHeaderBytes(celCount, celRecordSize, paletteOffset);
  // The size counts from the end of the 13-byte header: offset 100 and end 1000 give 887, and 100
  // + 13 + 887 is 1000 again. The end must be at least offset + 13, since the subtraction is
  // unsigned.
  entry.packedSize = static_cast<std::uint32_t>(end - offset - 13);
  return EntryAt(offset, entry);
}

TStretch CelRecordAt(std::uint64_t offset, std::uint16_t width, std::uint16_t height,
                     std::uint32_t pixelOffset) {
  return {offset, CelRecordBytes(width, height, pixelOffset)};
}

TStretch LeadingEntry(std::uint32_t nextOffset) {
  if (nextOffset < 13 + 16) throw std::runtime_error("a leading entry needs 29 bytes");
  TEntry entry = PlainEntry(16);
  // For a next offset of 0x80000000 this is 0x7FFFFFF3, though only 16 payload bytes are written.
  entry.packedSize = nextOffset - 13;
  return EntryAt(0, entry);
}

void WriteSparseVolume(const std::string& path, std::uint64_t length,
                       const std::vector<TStretch>& stretches) {
  // Emptying the file first drops old contents, so that everything the resize adds reads as zero.
  WriteBytesToFile(path, {});
  std::filesystem::resize_file(path, length);
  // Opened for reading as well, because opening for output alone would truncate the file to
  // nothing.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const TStretch& stretch : stretches) {
    // Checked before writing, as a write past the end would lengthen the file. Stretches already
    // written stay in it when this throws.
    if (stretch.offset + stretch.bytes.size() > length) {
      throw std::runtime_error("a stretch lies past the end of " + path);
    }
    file.seekp(static_cast<std::streamoff>(stretch.offset));
    file.write(reinterpret_cast<const char*>(stretch.bytes.data()),
               static_cast<std::streamsize>(stretch.bytes.size()));
  }
  file.close();
  // One check is enough for the open, the seeks, the writes and the final flush: a failure stays
  // in the stream's state.
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::vector<TPicture> SamplePictures() {
  // A grey ramp, then a few strong colours, as a 3-byte palette.
  TPaletteBlock ramp;
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    ramp.colours.push_back(
        {level, static_cast<std::uint8_t>(255 - level), static_cast<std::uint8_t>((i * 5) & 0xFF)});
  }
  ramp.colours[0] = {0, 0, 0};  // a first red of 1 would mean 4-byte entries

  // The upper half of the table in 4-byte form: the lower half stays as the
  // previous picture left it.
  TPaletteBlock warm;
  warm.fourByte = true;
  warm.firstIndex = 128;
  for (int i = 0; i < 128; ++i) {
    warm.colours.push_back({255, static_cast<std::uint8_t>(i * 2), 0});
  }

  TPicture first;
  first.palette = ramp;
  // Widths 33 and 7 are not multiples of 4, so rows of a bitmap made from them need padding.
  first.cels = {
      {.width = 64, .height = 48}, {.width = 33, .height = 20}, {.width = 7, .height = 5}};

  TPicture second;
  second.palette = warm;
  second.cels = {{.width = 40, .height = 40}, {.width = 21, .height = 9}};
  return {first, second};
}

std::vector<TEntry> SampleEntries() {
  const std::vector<TPicture> pictures = SamplePictures();
  std::vector<TEntry> entries;
  entries.push_back({.id = {0x80, 0x00, 0x01}, .payload = PlainPayload(40)});
  entries.push_back({.id = {0x81, 0x00, 0x02}, .payload = PicturePayload(pictures[0])});
  // Sizes that differ, 100 packed and 320 unpacked, show a listing with its two columns swapped.
  entries.push_back(
      {.id = {0x82, 0x00, 0x03}, .payload = PlainPayload(100, 9), .unpackedSize = 0x140});
  entries.push_back({.id = {0x81, 0x00, 0x04}, .payload = PicturePayload(pictures[1])});
  entries.push_back({.id = {0x83, 0x00, 0x05}, .payload = PlainPayload(17, 3)});
  return entries;
}

}  // namespace volume
