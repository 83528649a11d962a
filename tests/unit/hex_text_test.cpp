/*
 * Checks hexadecimal text made from 32-bit values, where the digit count asked for is only a
 * minimum: 0x100 with 2 gives "100".
 */
#include "fileio/hex_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HexTextTest, UppercaseZeroPaddedAndNeverShortened) {
  struct TCase {
    std::uint32_t value;
    int minDigits;
    const char* text;
  };
  const TCase cases[] = {
      {0, 8, "00000000"},     {0xFFFFFFFF, 8, "FFFFFFFF"},
      {0x4A0, 8, "000004A0"}, {0xABCDEF, 8, "00ABCDEF"},
      {0, 2, "00"},           {0xFF, 2, "FF"},
      {0x100, 2, "100"},      {0x1234567, 2, "1234567"},
      {0x5, 1, "5"},
  };
  for (const TCase& c : cases) {
    char text[16] = {};
    const int length = FormatHex(text, c.value, c.minDigits);
    // Taking exactly the returned length checks the count along with the digits.
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), c.text) << c.value;
  }
}

}  // namespace
