// What a failed test says about a file or a failure code: the first offset
// at which a file differs, the bitmap field it lies in, and a code with its
// name (testing/byte_difference.h, testing/expected_bitmap.h,
// testing/failure_code_name.h). A test that fails must point at the byte.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/byte_difference.h"
#include "testing/expected_bitmap.h"
#include "testing/failure_code_name.h"

namespace {

using volume::Bytes;

// A complete 5 x 2 cel: rows of 8 bytes, three of them padding.
Bytes FiveByTwo() {
  bmp::TPalette palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {.red = static_cast<std::uint8_t>(i), .green = 7, .blue = 9};
  }
  return bmp::Complete(5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, palette);
}

TEST(BitmapDifferenceTest, NamesTheOffsetTheFieldAndBothBytes) {
  const Bytes expected = FiveByTwo();
  ASSERT_EQ(expected.size(), 1094u);
  struct TCase {
    const char* what;
    std::size_t at;  // the byte changed to 0xEE, or the new length when `cut`
    bool cut;
    const char* said;
  };
  const TCase cases[] = {
      {"a byte of the template", 38, false,
       "first difference at offset 38 (0x26), in the horizontal resolution (offset 38, 4 "
       "bytes), its byte 0: 0xEE, expected 0x01; 1094 bytes, as expected"},
      {"a patched field", 23, false,
       "first difference at offset 23 (0x17), in the height (offset 22, 4 bytes), its byte 1: "
       "0xEE, expected 0xFF; 1094 bytes, as expected"},
      {"the signature", 1, false,
       "first difference at offset 1 (0x1), in the signature (offset 0, 2 bytes), its byte 1: "
       "0xEE, expected 0x4D; 1094 bytes, as expected"},
      {"the colour table", 54 + 4 * 3 + 2, false,
       "first difference at offset 68 (0x44), in the colour table, entry 3, its red: 0xEE, "
       "expected 0x03; 1094 bytes, as expected"},
      {"the colour table's fourth byte", 54 + 4 * 255 + 3, false,
       "first difference at offset 1077 (0x435), in the colour table, entry 255, its fourth "
       "byte (always 0): 0xEE, expected 0x00; 1094 bytes, as expected"},
      {"a pixel", 1078 + 8 + 4, false,
       "first difference at offset 1090 (0x442), in the pixel rows, row 1, pixel 4: 0xEE, "
       "expected 0x0A; 1094 bytes, as expected"},
      {"a row's padding", 1078 + 5, false,
       "first difference at offset 1083 (0x43B), in the padding of row 0, its byte 0: 0xEE, "
       "expected 0x00; 1094 bytes, as expected"},
      {"a file cut short", 1086, true,
       "first difference at offset 1086 (0x43E), in the pixel rows, row 1, pixel 0: the file "
       "ends, expected 0x06; 1086 bytes, expected 1094"},
  };
  for (const TCase& c : cases) {
    Bytes got = expected;
    if (c.cut) {
      got.resize(c.at);
    } else {
      got[c.at] = 0xEE;
    }
    EXPECT_EQ(bmp::Difference(got, expected), c.said) << c.what;
  }

  Bytes longer = expected;
  longer.push_back(0);
  EXPECT_EQ(bmp::Difference(longer, expected),
            "first difference at offset 1094 (0x446), past the end of the file: 0x00, "
            "expected the end of the file; 1095 bytes, expected 1094");
  EXPECT_EQ(bmp::Difference(expected, expected), "");
}

// A file a failure cut short has 0 in its width: its rows cannot be told
// apart, and their bytes are counted from where the rows begin.
TEST(BitmapDifferenceTest, CountsTheRowsBytesWhenTheWidthIsUnpatched) {
  const Bytes expected = bmp::CutShort(FiveByTwo(), 1082);
  Bytes got = expected;
  got[1080] = 0xEE;
  EXPECT_EQ(bmp::Difference(got, expected),
            "first difference at offset 1080 (0x438), in the pixel rows, byte 2 of them: 0xEE, "
            "expected 0x03; 1082 bytes, as expected");
}

TEST(BitmapDifferenceTest, TheHeaderFieldsFollowEachOtherUpToTheColourTable) {
  std::size_t next = 0;
  for (const bmp::THeaderField& field : bmp::kHeaderFields) {
    EXPECT_EQ(field.at, next) << field.name;
    next = field.at + field.size;
  }
  EXPECT_EQ(next, bmp::kHeaderSize);
}

TEST(ByteDifferenceTest, AnyFileWithoutAFieldName) {
  EXPECT_EQ(bytes::Difference({1, 2, 3}, {1, 2, 4}),
            "first difference at offset 2 (0x2): 0x03, expected 0x04; 3 bytes, as expected");
  EXPECT_EQ(bytes::Difference({}, {7}),
            "first difference at offset 0 (0x0): the file ends, expected 0x07; 0 bytes, "
            "expected 1");
  EXPECT_EQ(bytes::FirstDifference({1, 2}, {1, 2}), bytes::kSame);
}

TEST(FailureCodeNameTest, ACodeIsPrintedWithItsNameAndMessage) {
  struct TCase {
    std::int32_t code;
    const char* printed;
  };
  const TCase cases[] = {
      {0, "0 (no failure)"},
      {5, "5 (ERROR_ACCESS_DENIED: File access denied)"},
      {100, "100 (kCodeShortRead: Read beyond end of file)"},
      {131, "131 (ERROR_NEGATIVE_SEEK: I/O error 131)"},
      {4242, "4242 (I/O error 4242)"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(::testing::PrintToString(TCode(c.code)), c.printed);
  }
}

// What a unit test that compares codes says when they differ.
TEST(FailureCodeNameTest, AFailedComparisonNamesTheCode) {
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(TCode(5), 100),
                          "Which is: 5 (ERROR_ACCESS_DENIED: File access denied)");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(TCode(5), TCode(100)),
                          "Which is: 100 (kCodeShortRead: Read beyond end of file)");
}

}  // namespace
