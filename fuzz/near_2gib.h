// Where the 2 GiB fuzz target puts the fuzzer's bytes: 1 KiB below 2^31, so
// that an input of up to 2 KiB covers both sides of 2^31 and every field of
// it can lead a seek or a read next to 2^31, and across it.
#pragma once

#include <cstdint>

namespace fuzz {

inline constexpr std::uint32_t kNear2GiBInputAt = 0x80000000u - 1024;

}  // namespace fuzz
