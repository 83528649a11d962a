// Where two files first differ, said so that a failed test shows the byte:
// GoogleTest prints only the first 32 bytes of a vector, and a length alone
// does not tell two files of the same length apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bytes {

using Bytes = std::vector<std::uint8_t>;

// Said when the files are the same: no difference.
inline constexpr std::size_t kSame = static_cast<std::size_t>(-1);

// The offset of the first byte at which `got` and `expected` differ; the
// shorter one's length when it is the start of the other; kSame when they are
// equal.
std::size_t FirstDifference(const Bytes& got, const Bytes& expected);

// "" when `got` is `expected`; else where they first differ, the two bytes
// there and both lengths, for example
//   first difference at offset 38 (0x26): 0x02, expected 0x01; 1094 bytes, as expected
// `where`, when given, says where that offset lies in the expected file and
// follows it: "at offset 38 (0x26), in the horizontal resolution ...".
std::string Difference(const Bytes& got, const Bytes& expected, const std::string& where = "");

}  // namespace bytes
