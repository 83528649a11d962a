// Hexadecimal text: uppercase digits, left-padded with zeros to a minimum
// number of digits; a value that needs more digits keeps all of them.
#pragma once

#include <cstdint>

// The longest text FormatHex writes (a 32-bit value), without a terminator.
inline constexpr int kMaxHexDigits = 8;

// Writes `value` into `text` (room for at least max(minDigits, 8) characters;
// no terminator is added) and returns the number of characters written.
int FormatHex(char* text, std::uint32_t value, int minDigits);
