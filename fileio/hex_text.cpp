/*
 * Counts the digits needed, then fills them in from the last to the first.
 */
#include "fileio/hex_text.h"

int FormatHex(char* text, std::uint32_t value, int minDigits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Zero still takes one digit, and the loop's bound keeps the shift below 32, where it would be
  // undefined.
  int digits = 1;
  while (digits < kMaxHexDigits && (value >> (4 * digits)) != 0) ++digits;
  if (digits < minDigits) digits = minDigits;
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  return digits;
}
