/*
 * Builds a bitmap file in memory field by field, derives the unfinished forms from it, and turns
 * an offset back into a description of what lies there. Complete appends in file order, so its
 * sequence has to agree with kHeaderFields and kRowsAt, by which FieldAt finds its way. Difference
 * joins the two halves: the byte comparison supplies the offset and FieldAt the words for it.
 */
#include "testing/expected_bitmap.h"

#include "testing/byte_difference.h"

namespace bmp {
namespace {

void Put32(volume::Bytes& bytes, std::uint32_t value) {
  // Shifting puts the low byte first whatever the host's byte order: 1078 (0x436) becomes 36 04 00
  // 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The bytes of a stored row: the width padded to a multiple of 4 (wider than
// 32 bits: a header's width can be any 32-bit value).
std::uint64_t Stride(std::uint32_t width) {
  // Adding 3 before the division rounds up: width 5 gives 8, 8 stays 8 and 0 stays 0.
  return (std::uint64_t{width} + 3) / 4 * 4;
}

}  // namespace

std::uint64_t FileLength(std::uint32_t width, std::uint32_t height) {
  return kRowsAt + std::uint64_t{height} * Stride(width);
}

volume::Bytes Complete(std::uint16_t width, std::uint16_t height, const volume::Bytes& pixels,
                       const TPalette& palette) {
  const std::size_t stride = static_cast<std::size_t>(Stride(width));
  volume::Bytes file = {'B', 'M'};
  Put32(file, static_cast<std::uint32_t>(FileLength(width, height)));
  Put32(file, 0);        // reserved
  Put32(file, kRowsAt);  // where the rows begin
  Put32(file, 40);       // the information header's size
  Put32(file, width);
  // Unsigned subtraction wraps to the two's complement of the negative height: 2 is stored as
  // 0xFFFFFFFE.
  Put32(file, 0u - height);
  file.insert(file.end(), {1, 0, 8, 0});  // one plane, 8 bits per pixel
  Put32(file, 0);                         // no compression
  Put32(file, 0);                         // image size 0
  Put32(file, 1);                         // 1 pixel per metre across
  Put32(file, 1);                         // and down
  Put32(file, 0);                         // all colours used
  Put32(file, 0);                         // and important
  for (const volume::TColour& colour : palette) {
    file.insert(file.end(), {colour.blue, colour.green, colour.red, 0});
  }
  for (std::size_t row = 0; row < height; ++row) {
    // The source rows lie end to end without padding, so `pixels` must hold at least width *
    // height bytes.
    const auto begin = pixels.begin() + static_cast<long>(row * width);
    file.insert(file.end(), begin, begin + width);
    file.resize(file.size() + (stride - width), 0);
  }
  return file;
}

volume::Bytes Unpatched(volume::Bytes file) {
  for (const std::size_t field : kPatchedFields) {
    // The bound is checked per byte because a cut can split a field: of a 20-byte file only bytes
    // 18 and 19 of the width are cleared.
    for (std::size_t at = field; at < field + 4 && at < file.size(); ++at) file[at] = 0;
  }
  return file;
}

volume::Bytes CutShort(volume::Bytes file, std::size_t length) {
  file.resize(length);
  return Unpatched(file);
}

std::string FieldAt(const volume::Bytes& file, std::size_t offset) {
  if (offset >= file.size()) return "past the end of the file";
  for (const THeaderField& field : kHeaderFields) {
    // The fields ascend without gaps, so the first one that ends beyond the offset contains it:
    // offset 20 is byte 2 of the width.
    if (offset < field.at + field.size) {
      return "in the " + std::string(field.name) + " (offset " + std::to_string(field.at) + ", " +
             std::to_string(field.size) + " bytes), its byte " + std::to_string(offset - field.at);
    }
  }
  if (offset < kRowsAt) {
    static const char* const kParts[] = {"blue", "green", "red", "fourth byte (always 0)"};
    const std::size_t inTable = offset - kHeaderSize;
    return "in the colour table, entry " + std::to_string(inTable / 4) + ", its " +
           kParts[inTable % 4];
  }
  const std::size_t inRows = offset - kRowsAt;
  const std::uint32_t width = volume::Read32(file, kWidthAt);
  // A zero width makes the stride 0, which the division below could not take.
  if (width == 0) return "in the pixel rows, byte " + std::to_string(inRows) + " of them";
  const std::uint64_t stride = Stride(width);
  const std::uint64_t row = inRows / stride;
  const std::uint64_t column = inRows % stride;
  // With width 5 and stride 8, byte 13 of the rows is row 1, column 5: the first padding byte.
  if (column < width) {
    return "in the pixel rows, row " + std::to_string(row) + ", pixel " + std::to_string(column);
  }
  return "in the padding of row " + std::to_string(row) + ", its byte " +
         std::to_string(column - width);
}

std::string Difference(const volume::Bytes& got, const volume::Bytes& expected) {
  const std::size_t at = bytes::FirstDifference(got, expected);
  if (at == bytes::kSame) return "";
  return bytes::Difference(got, expected, FieldAt(expected, at));
}

}  // namespace bmp
