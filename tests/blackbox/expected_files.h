// What the bitmap files of a run must hold, from the cels and the palette
// blocks a test put in its volume (each file as testing/expected_bitmap.h
// builds it), and the check of a working directory against them: names,
// bytes, and every complete file opened with Pillow, whose decoded colours
// must be palette[index] for every pixel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "testing/expected_bitmap.h"
#include "testing/volume_builder.h"

namespace blackbox {

using bmp::TPalette;

// The palette table after `block` is loaded over `palette`.
TPalette Loaded(TPalette palette, const volume::TPaletteBlock& block);

// The name of a cel's bitmap file: PPPPPPPP_CC.bmp.
std::string BitmapName(std::uint32_t payloadOffset, std::uint32_t celIndex);

struct TExpectedFile {
  std::string name;
  volume::Bytes bytes;
  // For the reader check: the cel's size, pixels and palette (complete files only).
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  volume::Bytes pixels;
  TPalette palette{};
};

// A cel's complete bitmap file.
TExpectedFile CompleteCel(const std::string& name, std::uint16_t width, std::uint16_t height,
                          const volume::Bytes& pixels, const TPalette& palette);
// A cel's bitmap file cut short after `length` bytes.
TExpectedFile CutShortCel(const std::string& name, std::uint16_t width, std::uint16_t height,
                          const volume::Bytes& pixels, const TPalette& palette, std::size_t length);

// "" when `got` holds the files of `expected`, each with its bytes; else the
// names missing and those not expected, and for the first file whose bytes
// differ where they first do (in a bitmap, in which field: bmp::Difference).
std::string FilesDifference(const TFiles& got, const TFiles& expected);

// `dir` holds "ressci.000", the expected files and `others`, nothing else;
// each expected file has its bytes; Pillow agrees on the colours of every
// complete file with pixels. Failures are reported as test failures.
void ExpectFiles(const std::filesystem::path& dir, const std::vector<TExpectedFile>& files,
                 const std::set<std::string>& others = {});

}  // namespace blackbox
