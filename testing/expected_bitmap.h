// The bitmap files the program must write, for the tests and the fuzz
// targets: the complete file of a cel, built here field by field from its
// size, pixels and palette; what a failure leaves of one; where its header
// fields are; and, for a test that finds another file, where the two first
// differ and in which field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "testing/volume_builder.h"

namespace bmp {

// The colour table of a bitmap file, colour by colour.
using TPalette = std::array<volume::TColour, 256>;

// Header fields, 4 bytes each, little-endian.
inline constexpr std::size_t kSizeAt = 2;     // the file's length
inline constexpr std::size_t kRowsAtAt = 10;  // where the pixel rows begin: kRowsAt
inline constexpr std::size_t kWidthAt = 18;
inline constexpr std::size_t kHeightAt = 22;  // minus the height: the top row comes first

// The 54-byte header and the 1024-byte colour table come before the rows.
inline constexpr std::uint32_t kRowsAt = 1078;
inline constexpr std::size_t kHeaderSize = 54;

// The header's fields, in order, each right after the one before.
struct THeaderField {
  std::size_t at;
  std::size_t size;
  const char* name;
};
inline constexpr THeaderField kHeaderFields[] = {
    {0, 2, "signature"},
    {kSizeAt, 4, "file size"},
    {6, 2, "first reserved field"},
    {8, 2, "second reserved field"},
    {kRowsAtAt, 4, "offset of the pixel rows"},
    {14, 4, "information header size"},
    {kWidthAt, 4, "width"},
    {kHeightAt, 4, "height"},
    {26, 2, "colour planes"},
    {28, 2, "bits per pixel"},
    {30, 4, "compression"},
    {34, 4, "image size"},
    {38, 4, "horizontal resolution"},
    {42, 4, "vertical resolution"},
    {46, 4, "colours used"},
    {50, 4, "important colours"},
};

// The fields the program writes last (size, width, height): 0 in a file that a
// failure left cut short.
inline constexpr std::size_t kPatchedFields[] = {kSizeAt, kWidthAt, kHeightAt};

// The length of a complete file: its rows, each padded to a multiple of 4
// bytes, after kRowsAt.
std::uint64_t FileLength(std::uint32_t width, std::uint32_t height);

// The complete file of a cel of `width` x `height` `pixels` (top row first)
// drawn with `palette`.
volume::Bytes Complete(std::uint16_t width, std::uint16_t height, const volume::Bytes& pixels,
                       const TPalette& palette);

// `file` with its patched fields 0, as far as it holds them: what the program
// has written of it before it patches them.
volume::Bytes Unpatched(volume::Bytes file);

// The first `length` bytes of the complete `file`, as a failure leaves them:
// unpatched.
volume::Bytes CutShort(volume::Bytes file, std::size_t length);

// Where the byte at `offset` of the bitmap file `file` lies, for a test's
// message: "in the horizontal resolution (offset 38, 4 bytes), its byte 0",
// "in the colour table, entry 3, its red", "in the pixel rows, row 1, pixel 4"
// (rows as long as `file`'s width field makes them), "in the padding of row
// 1, its byte 0", or "past the end of the file".
std::string FieldAt(const volume::Bytes& file, std::size_t offset);

// "" when `got` is the bitmap file `expected`; else where they first differ,
// in which field of `expected` (FieldAt), the two bytes and both lengths.
std::string Difference(const volume::Bytes& got, const volume::Bytes& expected);

}  // namespace bmp
