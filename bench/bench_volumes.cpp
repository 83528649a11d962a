#include "bench/bench_volumes.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "testing/volume_builder.h"

namespace bench {
namespace {

// Appends the entries to the file one at a time.
std::ofstream OpenVolumeFile(const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot create " + path);
  return file;
}

// Builds a volume of this one entry and appends its bytes, so the file is single-entry volumes end
// to end. This relies on BuildVolume adding nothing that may occur only once in a file.
void AppendEntry(std::ofstream& file, const volume::TEntry& entry) {
  const volume::Bytes bytes = volume::BuildVolume({entry});
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write the volume");
}

// Closing flushes what the stream still buffers, so a full disk may first show here. The
// destructor would close the file too, but without reporting the error.
void CloseVolumeFile(std::ofstream& file) {
  file.close();
  if (!file) throw std::runtime_error("cannot write the volume");
}

// A volume of the one entry.
void AppendVolume(const std::string& path, const volume::TEntry& entry) {
  std::ofstream file = OpenVolumeFile(path);
  AppendEntry(file, entry);
  CloseVolumeFile(file);
}

volume::TPaletteBlock FullPalette(bool fourByte, std::uint32_t seed) {
  volume::TPaletteBlock block;
  block.fourByte = fourByte;
  for (std::uint32_t i = 0; i < 256; ++i) {
    // The casts keep the low 8 bits: with i = 100 and seed 5, red is 105, green 155 and blue 305 -
    // 256 = 49.
    block.colours.push_back({static_cast<std::uint8_t>(i + seed),
                             static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 3 + seed)});
  }
  // A 3-byte block must not start with red 1, or it reads as a 4-byte block.
  if (!fourByte && block.colours[0].red == 1) block.colours[0].red = 2;
  return block;
}

// Picture `index` of a volume: one cel per size, the pixels the builder's
// pattern, the palette 4-byte for odd indices.
volume::TEntry Picture(const std::vector<TCelSize>& cels, std::uint32_t index) {
  volume::TPicture picture;
  picture.palette = FullPalette(index % 2 == 1, index);
  for (const TCelSize& size : cels) {
    picture.cels.push_back({.width = size.width, .height = size.height});
  }
  volume::TEntry entry = volume::PictureEntry(picture);
  entry.id = {0x81, 0x00, static_cast<std::uint8_t>(index)};
  return entry;
}

}  // namespace

void WritePlainVolume(const std::string& path, std::uint32_t entries) {
  std::ofstream file = OpenVolumeFile(path);
  for (std::uint32_t i = 0; i < entries; ++i) {
    volume::TEntry entry;
    // The index goes in low byte first: entry 300 (0x12C) gets the id 80 2C 01.
    entry.id = {0x80, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    // The lengths start 8, 15, 22, 29, 11; as 7 and 25 share no factor, the first 25 entries take
    // each length from 8 to 32 once.
    entry.payload = volume::PlainPayload(8 + (i * 7) % 25, static_cast<std::uint8_t>(i));
    entry.trailingWord = static_cast<std::uint16_t>(i);
    AppendEntry(file, entry);
  }
  CloseVolumeFile(file);
}

void WritePictureVolume(const std::string& path, std::uint32_t pictures,
                        const std::vector<TCelSize>& cels) {
  std::ofstream file = OpenVolumeFile(path);
  for (std::uint32_t i = 0; i < pictures; ++i) AppendEntry(file, Picture(cels, i));
  CloseVolumeFile(file);
}

void WriteLargeCelVolume(const std::string& path, const std::vector<TCelSize>& cels) {
  std::ofstream file = OpenVolumeFile(path);
  for (std::uint32_t i = 0; i < cels.size(); ++i) AppendEntry(file, Picture({cels[i]}, i));
  CloseVolumeFile(file);
}

void WriteAskingVolume(const std::string& path, std::uint32_t pictures, std::uint16_t celCount,
                       TCelSize cel) {
  std::ofstream file = OpenVolumeFile(path);
  for (std::uint32_t i = 0; i < pictures; ++i) {
    volume::TPicture picture;
    picture.palette.colours = {{static_cast<std::uint8_t>(0x20 + i), 0x40, 0x80}};
    picture.cels = {{.width = cel.width, .height = cel.height}};
    // The count is set apart from the cel list, which holds one record, so the picture claims more
    // cels than it stores.
    picture.celCount = celCount;
    picture.celRecordSize = 0;
    volume::TEntry entry = volume::PictureEntry(picture);
    entry.id = {0x81, 0x00, static_cast<std::uint8_t>(i)};
    AppendEntry(file, entry);
  }
  CloseVolumeFile(file);
}

void WriteBlankCelVolume(const std::string& path, TCelSize cel) {
  // The picture as the builder lays it out with one pixel, then the cel's
  // real size in its record and the pixels left to the hole after it.
  volume::TPicture picture;
  picture.palette = FullPalette(false, 0);
  picture.cels = {{.width = 1, .height = 1, .pixels = {0}}};
  volume::TEntry entry = volume::PictureEntry(picture);
  entry.payload.pop_back();
  const volume::Bytes record = volume::CelRecordBytes(
      cel.width, cel.height, static_cast<std::uint32_t>(entry.payload.size()));
  std::copy(record.begin(), record.end(), entry.payload.begin() + 14);
  const std::uint64_t pixels = std::uint64_t{cel.width} * cel.height;
  entry.packedSize = static_cast<std::uint32_t>(entry.payload.size() + pixels);
  entry.id = {0x81, 0x00, 0x00};
  volume::WriteSparseVolume(path, 13 + std::uint64_t{*entry.packedSize},
                            {volume::EntryAt(0, entry)});
}

void WriteFarCelVolume(const std::string& path, TCelSize cel) {
  volume::TPicture picture;
  picture.palette = FullPalette(false, 0);
  // The payload begins 13 bytes into the volume; its pixels, 2^31 - 13
  // bytes after it.
  picture.cels = {{.width = cel.width, .height = cel.height, .pixelOffset = 0x80000000u - 13}};
  volume::TEntry entry = volume::PictureEntry(picture);
  entry.id = {0x81, 0x00, 0x00};
  AppendVolume(path, entry);
}

void WriteHoleVolume(const std::string& path, std::uint64_t bytes, std::uint32_t nextOffset) {
  volume::WriteSparseVolume(path, bytes, {volume::LeadingEntry(nextOffset)});
}

void WritePaletteVolume(const std::string& path, std::uint32_t pictures, TCelSize cel) {
  std::ofstream file = OpenVolumeFile(path);
  for (std::uint32_t i = 0; i < pictures; ++i) {
    volume::TPicture picture;
    picture.palette.firstIndex = i % 256;
    // The red of an index differs from the one it had 256 pictures before, and
    // is never 1 (a first red of 1 would make the block one of 4-byte entries).
    picture.palette.colours = {{static_cast<std::uint8_t>(2 + i / 256 % 254),
                                static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 16)}};
    picture.cels = {{.width = cel.width, .height = cel.height}};
    volume::TEntry entry = volume::PictureEntry(picture);
    entry.id = {0x81, 0x00, static_cast<std::uint8_t>(i)};
    AppendEntry(file, entry);
  }
  CloseVolumeFile(file);
}

void WriteZeroVolume(const std::string& path, std::uint32_t bytes) {
  std::ofstream file = OpenVolumeFile(path);
  const std::string block(1 << 16, '\0');
  for (std::uint32_t left = bytes; left > 0;) {
    // The last block is cut to what is left: 100000 bytes go out as 65536 and 34464. Zero bytes
    // leave an empty file.
    const std::uint32_t part =
        std::min<std::uint32_t>(left, static_cast<std::uint32_t>(block.size()));
    file.write(block.data(), part);
    left -= part;
  }
  if (!file) throw std::runtime_error("cannot write the volume");
  CloseVolumeFile(file);
}

}  // namespace bench
