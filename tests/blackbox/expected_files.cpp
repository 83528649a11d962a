#include "expected_files.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"
#include "testing/temp_dir.h"

namespace blackbox {

using volume::Bytes;
using volume::TColour;

namespace {

void Put32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

TPalette Loaded(TPalette palette, const volume::TPaletteBlock& block) {
  for (std::size_t k = 0; k < block.colours.size(); ++k) {
    const std::uint64_t index = std::uint64_t{block.firstIndex} + k;
    if (index < palette.size()) palette[index] = block.colours[k];
  }
  return palette;
}

std::string BitmapName(std::uint32_t payloadOffset, std::uint32_t celIndex) {
  char name[32];
  std::snprintf(name, sizeof name, "%08X_%02X.bmp", payloadOffset, celIndex);
  return name;
}

Bytes FileBytes(const std::string& path) {
  Bytes bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::uint8_t chunk[1 << 16];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
  }
  return bytes;
}

Bytes ExpectedBitmap(std::uint16_t width, std::uint16_t height, const Bytes& pixels,
                     const TPalette& palette) {
  const std::uint32_t stride = (width + 3u) / 4u * 4u;
  Bytes file = {'B', 'M'};
  Put32(file, 1078 + stride * height);
  Put32(file, 0);
  Put32(file, 1078);
  Put32(file, 40);
  Put32(file, width);
  Put32(file, 0u - height);
  file.insert(file.end(), {1, 0, 8, 0});
  Put32(file, 0);
  Put32(file, 0);
  Put32(file, 1);
  Put32(file, 1);
  Put32(file, 0);
  Put32(file, 0);
  for (const TColour& colour : palette) {
    file.insert(file.end(), {colour.blue, colour.green, colour.red, 0});
  }
  for (std::size_t row = 0; row < height; ++row) {
    const auto begin = pixels.begin() + static_cast<long>(row * width);
    file.insert(file.end(), begin, begin + width);
    file.resize(file.size() + (stride - width), 0);
  }
  return file;
}

Bytes CutShort(Bytes file, std::size_t length) {
  file.resize(length);
  for (const std::size_t at : {2u, 3u, 4u, 5u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u})
    file[at] = 0;
  return file;
}

TExpectedFile CompleteCel(const std::string& name, std::uint16_t width, std::uint16_t height,
                          const Bytes& pixels, const TPalette& palette) {
  return {name, ExpectedBitmap(width, height, pixels, palette), width, height, pixels, palette};
}

TExpectedFile CutShortCel(const std::string& name, std::uint16_t width, std::uint16_t height,
                          const Bytes& pixels, const TPalette& palette, std::size_t length) {
  TExpectedFile file;
  file.name = name;
  file.bytes = CutShort(ExpectedBitmap(width, height, pixels, palette), length);
  return file;
}

void ExpectFiles(const std::filesystem::path& dir, const std::vector<TExpectedFile>& files,
                 const std::set<std::string>& others) {
  std::set<std::string> names = others;
  names.insert("ressci.000");
  for (const TExpectedFile& file : files) names.insert(file.name);
  std::set<std::string> found;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    found.insert(item.path().filename().string());
  }
  EXPECT_EQ(found, names);

  TTempDir scratch;
  std::string list;
  for (const TExpectedFile& file : files) {
    const Bytes bytes = FileBytes((dir / file.name).string());
    EXPECT_TRUE(bytes == file.bytes)
        << file.name << ": " << bytes.size() << " bytes, expected " << file.bytes.size();
    if (file.pixels.empty()) continue;
    Bytes rgb(file.pixels.size() * 3);
    for (std::size_t i = 0; i < file.pixels.size(); ++i) {
      const TColour& colour = file.palette[file.pixels[i]];
      rgb[3 * i] = colour.red;
      rgb[3 * i + 1] = colour.green;
      rgb[3 * i + 2] = colour.blue;
    }
    const std::string expected = scratch.File(file.name + ".rgb");
    volume::WriteBytesToFile(expected, rgb);
    list += (dir / file.name).string() + "\t" + expected + "\t" + std::to_string(file.width) +
            "\t" + std::to_string(file.height) + "\n";
  }
  if (list.empty()) return;
  WriteAll(scratch.File("list"), list);
  const std::string command = std::string("'") + CELDUMP_PYTHON + "' '" +
                              blackbox::BitmapCheckPath() + "' '" + scratch.File("list") + "' 2>&1";
  std::FILE* reader = ::popen(command.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  std::string said;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, reader)) > 0;) {
    said.append(chunk, got);
  }
  EXPECT_EQ(::pclose(reader), 0) << said;
}

}  // namespace blackbox
