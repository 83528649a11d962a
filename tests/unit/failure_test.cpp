/*
 * Checks how a failure becomes text: a code is turned into a message, and class name, module,
 * offset and message are joined into the report. Both steps write into buffers the caller
 * supplies, so the cases also pin down lengths and cutting. The exception classes are checked
 * apart, for the values they carry to such a report.
 */
#include "fileio/failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(IoMessageTest, TableRowsAndTheDecimalFallback) {
  struct TCase {
    std::int32_t code;
    const char* message;
  };
  // Codes 103 and 105 lie between listed ones, so a gap must give the numbered text and not a
  // neighbour's message.
  const TCase cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {103, "I/O error 103"},
      {105, "I/O error 105"},
      {131, "I/O error 131"},
      {0x7FFFFFFF, "I/O error 2147483647"},
      {-7, "I/O error -7"},
      // The longest message the room holds.
      {INT32_MIN, "I/O error -2147483648"},
  };
  for (const TCase& c : cases) {
    // The longest case takes 21 characters and a terminating zero, 22 bytes. A message composed
    // here lasts only for this iteration.
    char scratch[kIoMessageRoom];
    EXPECT_STREQ(IoMessage(c.code, scratch), c.message) << c.code;
  }
}

TEST(FailureReportTest, ComposesTheExactBytes) {
  struct TCase {
    const char* className;
    const char* module;
    std::uint32_t offset;
    const char* message;
    const char* report;
  };
  // The offset is padded to eight upper-case hexadecimal digits: 0x1A2B gives 00001A2B.
  const TCase cases[] = {
      {"EInOutError", "celdump", 0x1A2B, "File not found",
       "Exception EInOutError in module celdump at 00001A2B.\nFile not found."},
      {"EInOutError", "celdump.exe", 0, "I/O error 131",
       "Exception EInOutError in module celdump.exe at 00000000.\nI/O error 131."},
      {"EOutOfMemory", "celdump", 0xFEDCBA98, "Out of memory",
       "Exception EOutOfMemory in module celdump at FEDCBA98.\nOut of memory."},
      // A message that already ends in a full stop, and an empty one, get none.
      {"Exception", "m", 1, "Done.", "Exception Exception in module m at 00000001.\nDone."},
      {"Exception", "m", 1, "", "Exception Exception in module m at 00000001.\n"},
  };
  for (const TCase& c : cases) {
    char text[256];
    const std::int32_t length =
        ComposeFailureReport(text, sizeof text, c.className, c.module, c.offset, c.message);
    // Building the string from the returned length checks that count too; it leaves out the
    // terminating zero.
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), c.report);
  }
}

TEST(FailureReportTest, CutsToTheRoomGiven) {
  char text[16];
  const std::int32_t length =
      ComposeFailureReport(text, sizeof text, "EInOutError", "celdump", 0, "Disk full");
  // Of 16 bytes, 15 hold text and the last the zero.
  EXPECT_EQ(length, 15);
  EXPECT_EQ(std::string(text), "Exception EInOu");
}

TEST(FailureClassesTest, CarryClassNameMessageAndCode) {
  const int here = 0;
  const EInOutError io("Disk full", 101, &here);
  EXPECT_STREQ(io.ClassName(), "EInOutError");
  EXPECT_STREQ(io.Message(), "Disk full");
  EXPECT_EQ(io.Code(), 101);
  EXPECT_EQ(io.Location(), &here);
  const EOutOfMemory memory(&here);
  EXPECT_STREQ(memory.ClassName(), "EOutOfMemory");
  EXPECT_STREQ(memory.Message(), "Out of memory");
  // Seen through the base class, the object must still give its own class name.
  const Exception& root = memory;
  EXPECT_STREQ(root.ClassName(), "EOutOfMemory");
}

}  // namespace
