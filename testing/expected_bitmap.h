// The bitmap files the program must write, for the tests and the fuzz
// targets: the complete file of a cel, built here field by field from its
// size, pixels and palette; what a failure leaves of one; and where its header
// fields are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace bmp
