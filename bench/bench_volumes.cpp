#include "bench/bench_volumes.h"

#include <cstdio>
#include <stdexcept>

#include "testing/volume_builder.h"

namespace bench {
namespace {

// Appends the entries to the file one at a time.
struct TVolumeFile {
  std::FILE* file;
};

TVolumeFile OpenVolumeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  return {file};
}

void AppendEntry(TVolumeFile& volume, const volume::TEntry& entry) {
  const volume::Bytes bytes = volume::BuildVolume({entry});
  if (std::fwrite(bytes.data(), 1, bytes.size(), volume.file) != bytes.size()) {
    throw std::runtime_error("cannot write the volume");
  }
}

void CloseVolumeFile(TVolumeFile& volume) {
  if (std::fclose(volume.file) != 0) throw std::runtime_error("cannot write the volume");
}

volume::TPaletteBlock FullPalette(bool fourByte, std::uint32_t seed) {
  volume::TPaletteBlock block;
  block.fourByte = fourByte;
  for (std::uint32_t i = 0; i < 256; ++i) {
    block.colours.push_back({static_cast<std::uint8_t>(i + seed),
                             static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 3 + seed)});
  }
  // A 3-byte block must not start with red 1, or it reads as a 4-byte block.
  if (!fourByte && block.colours[0].red == 1) block.colours[0].red = 2;
  return block;
}

volume::TEntry PictureEntry(const std::vector<TCelSize>& cels, std::uint32_t index) {
  volume::TPicture picture;
  picture.palette = FullPalette(index % 2 == 1, index);
  for (const TCelSize& size : cels) {
    picture.cels.push_back({size.width, size.height, {}, {}});
  }
  volume::TEntry entry;
  entry.id = {0x81, 0x00, static_cast<std::uint8_t>(index)};
  entry.payload = volume::PicturePayload(picture);
  return entry;
}

}  // namespace

void WritePlainVolume(const std::string& path, std::uint32_t entries) {
  TVolumeFile file = OpenVolumeFile(path);
  for (std::uint32_t i = 0; i < entries; ++i) {
    volume::TEntry entry;
    entry.id = {0x80, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    entry.payload = volume::PlainPayload(8 + (i * 7) % 25, static_cast<std::uint8_t>(i));
    entry.trailingWord = static_cast<std::uint16_t>(i);
    AppendEntry(file, entry);
  }
  CloseVolumeFile(file);
}

void WritePictureVolume(const std::string& path, std::uint32_t pictures,
                        const std::vector<TCelSize>& cels) {
  TVolumeFile file = OpenVolumeFile(path);
  for (std::uint32_t i = 0; i < pictures; ++i) AppendEntry(file, PictureEntry(cels, i));
  CloseVolumeFile(file);
}

void WriteLargeCelVolume(const std::string& path, const std::vector<TCelSize>& cels) {
  TVolumeFile file = OpenVolumeFile(path);
  for (std::uint32_t i = 0; i < cels.size(); ++i) AppendEntry(file, PictureEntry({cels[i]}, i));
  CloseVolumeFile(file);
}

}  // namespace bench
