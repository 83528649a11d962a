// A failure code as the unit tests compare and print it: its number with its
// name and the program's message for it, so that a failed comparison reads
//   Which is: 5 (ERROR_ACCESS_DENIED: File access denied)
// rather than a bare 5.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

struct TCode {
  std::int32_t value = 0;

  TCode() = default;
  // From a number, so that EXPECT_EQ(TakeCode(), kCodeShortRead) compares.
  TCode(std::int32_t code) : value(code) {}

  friend bool operator==(const TCode&, const TCode&) = default;
};

// "5 (ERROR_ACCESS_DENIED: File access denied)", "100 (kCodeShortRead: Read
// beyond end of file)", "131 (ERROR_NEGATIVE_SEEK: I/O error 131)", "0 (no
// failure)": the Windows name of a system error number the program gives, or
// the program's own name of one of its codes, and the message the program's
// table gives it.
std::string CodeName(std::int32_t code);

// How GoogleTest prints a TCode, and how a test's message streams one.
void PrintTo(const TCode& code, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const TCode& code);
