// The arithmetic that turns offsets into the positions SeekTo takes.
//
// Offsets in a file are unsigned 32-bit values, and every sum or difference
// of them is an unsigned 32-bit operation: it wraps at 4 GiB and is never
// undefined, whatever the file holds. SeekTo takes the result as the signed
// 32-bit position of the same 32 bits, so an offset of 2 GiB (2^31) or more
// arrives there as a negative position, which the seek refuses (131).
// CurrentPosition gives a position of 2 GiB or more as such a negative number
// too; read back as an offset it is the same 32 bits, unsigned, so one byte
// back from 2^31 is 2^31 - 1, a position the seek takes.
#pragma once

#include <cstdint>

// The offset of a position that CurrentPosition gave.
constexpr std::uint32_t OffsetOf(std::int32_t position) {
  return static_cast<std::uint32_t>(position);
}

// The seek position `distance` bytes after `offset` (wrapping at 4 GiB).
constexpr std::int32_t PositionAfter(std::uint32_t offset, std::uint32_t distance) {
  return static_cast<std::int32_t>(offset + distance);
}

// The seek position `distance` bytes before `offset` (wrapping at 0).
constexpr std::int32_t PositionBefore(std::uint32_t offset, std::uint32_t distance) {
  return static_cast<std::int32_t>(offset - distance);
}

// The seek position of an offset that its caller holds in more than 32 bits,
// so that sums of it never wrap: past 4 GiB there is no 32-bit offset left,
// and the position is one the seek refuses, as it refuses every offset of
// 2 GiB and more.
constexpr std::int32_t PositionOfWideOffset(std::uint64_t offset) {
  return offset > UINT32_MAX ? INT32_MIN : PositionAfter(static_cast<std::uint32_t>(offset), 0);
}
