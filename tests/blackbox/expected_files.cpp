/*
 * Builds the files a run should leave and checks what it did leave. Palettes updated by Loaded go
 * into CompleteCel and CutShortCel, whose results ExpectFiles compares with a directory: names
 * first, then bytes, then the colours a separate Python process decodes. FilesDifference instead
 * compares two maps already in memory and returns text, without failing a test.
 */
#include "expected_files.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"
#include "testing/byte_difference.h"
#include "testing/temp_dir.h"

namespace blackbox {

using volume::Bytes;
using volume::TColour;

TPalette Loaded(TPalette palette, const volume::TPaletteBlock& block) {
  for (std::size_t k = 0; k < block.colours.size(); ++k) {
    // Added in 64 bits so that a high firstIndex cannot wrap round to the table's start; colours
    // past its end are dropped.
    const std::uint64_t index = std::uint64_t{block.firstIndex} + k;
    if (index < palette.size()) palette[index] = block.colours[k];
  }
  return palette;
}

std::string BitmapName(std::uint32_t payloadOffset, std::uint32_t celIndex) {
  char name[32];
  // The widths are minimums: offset 0x1A and cel 3 give 0000001A_03.bmp, cel 256 gives three
  // digits. The longest name has 21 characters, so it fits.
  std::snprintf(name, sizeof name, "%08X_%02X.bmp", payloadOffset, celIndex);
  return name;
}

TExpectedFile CompleteCel(const std::string& name, std::uint16_t width, std::uint16_t height,
                          const Bytes& pixels, const TPalette& palette) {
  return {name, bmp::Complete(width, height, pixels, palette), width, height, pixels, palette};
}

TExpectedFile CutShortCel(const std::string& name, std::uint16_t width, std::uint16_t height,
                          const Bytes& pixels, const TPalette& palette, std::size_t length) {
  // The pixels stay empty, which is what makes ExpectFiles skip the colour check for this file.
  TExpectedFile file;
  file.name = name;
  file.bytes = bmp::CutShort(bmp::Complete(width, height, pixels, palette), length);
  return file;
}

std::string FilesDifference(const TFiles& got, const TFiles& expected) {
  std::string missing, unexpected, differing;
  for (const auto& [name, bytes] : expected) {
    const auto found = got.find(name);
    if (found == got.end()) {
      missing += " " + name;
    } else if (differing.empty() && found->second != bytes) {
      // The size test comes first because size() - 4 would wrap for a shorter name and compare
      // would throw.
      const bool bitmap = name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
      differing = name + ": " +
                  (bitmap ? bmp::Difference(found->second, bytes)
                          : bytes::Difference(found->second, bytes));
    }
  }
  for (const auto& item : got) {
    if (expected.count(item.first) == 0) unexpected += " " + item.first;
  }
  std::string text;
  if (!missing.empty()) text += "missing:" + missing + "; ";
  if (!unexpected.empty()) text += "not expected:" + unexpected + "; ";
  text += differing;
  return text;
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
  // A mismatch here does not end the function, so the bytes are still compared.
  EXPECT_EQ(found, names);

  TTempDir scratch;
  std::string list;
  for (const TExpectedFile& file : files) {
    const Bytes bytes = ReadAll((dir / file.name).string());
    EXPECT_TRUE(bytes == file.bytes) << file.name << ": " << bmp::Difference(bytes, file.bytes);
    if (file.pixels.empty()) continue;
    Bytes rgb(file.pixels.size() * 3);
    for (std::size_t i = 0; i < file.pixels.size(); ++i) {
      const TColour& colour = file.palette[file.pixels[i]];
      // Three bytes per pixel, in pixel order: pixel 2 fills bytes 6 to 8.
      rgb[3 * i] = colour.red;
      rgb[3 * i + 1] = colour.green;
      rgb[3 * i + 2] = colour.blue;
    }
    const std::string expected = scratch.File(file.name + ".rgb");
    volume::WriteBytesToFile(expected, rgb);
    list += (dir / file.name).string() + "\t" + expected + "\t" + std::to_string(file.width) +
            "\t" + std::to_string(file.height) + "\n";
  }
  // With no complete file to decode, Python is not started.
  if (list.empty()) return;
  WriteAll(scratch.File("list"), list);
  // Standard error is joined to standard output so that the script's complaints end up in the
  // failure message.
  const std::string command = std::string("'") + CELDUMP_PYTHON + "' '" +
                              blackbox::BitmapCheckPath() + "' '" + scratch.File("list") + "' 2>&1";
  std::FILE* reader = ::popen(command.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  std::string said;
  char chunk[4096];
  // Read to the end before pclose, so that the script cannot block on a full pipe while it is
  // being waited for.
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, reader)) > 0;) {
    said.append(chunk, got);
  }
  EXPECT_EQ(::pclose(reader), 0) << said;
}

}  // namespace blackbox
