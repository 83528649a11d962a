/*
 * Builds the failure objects, finds the text for an I/O code and writes the closing report.
 * CheckResult gets its message from IoMessage and throws it in an EInOutError; WriteFailureReport
 * later takes class name, message and location from the exception, and ComposeFailureReport lays
 * them out in a fixed buffer.
 */
#include "fileio/failure.h"

#include <cstdio>
#include <cstring>

#include "fileio/checked_file.h"
#include "fileio/failure_codes.h"
#include "fileio/hex_text.h"
#include "fileio/os.h"
#include "fileio/std_output.h"

// The class name is kept as a pointer and must outlive the exception, as a string literal does.
// The message is copied and cut to 63 characters.
Exception::Exception(const char* className, const char* message, const void* location)
    : className_(className), location_(location) {
  std::snprintf(message_, sizeof message_, "%s", message);
}

EInOutError::EInOutError(const char* message, std::int32_t code, const void* location)
    : Exception("EInOutError", message, location), code_(code) {}

EOutOfMemory::EOutOfMemory(const void* location)
    : Exception("EOutOfMemory", "Out of memory", location) {}

namespace {

// One row of the I/O message table.
struct TErrorRec {
  std::int32_t code;
  const char* message;
};

// The codes with a message of their own, searched from the first row; any
// other reads "I/O error <code>".
constexpr int kErrorRecCount = 7;
// The array size is fixed by the count, so the two change together: a row too many does not
// compile, and a count too high adds rows with code 0 and a null message.
constexpr TErrorRec kIoMessages[kErrorRecCount] = {
    {kCodeFileNotFound, "File not found"},          {kCodePathNotFound, "Invalid filename"},
    {kCodeTooManyOpenFiles, "Too many open files"}, {kCodeAccessDenied, "File access denied"},
    {kCodeShortRead, "Read beyond end of file"},    {kCodeShortWrite, "Disk full"},
    {kCodeBadNumber, "Invalid numeric input"},
};

}  // namespace

// The result may point into `scratch`, so it is good only as long as the caller's buffer: code 103
// has no row and gives "I/O error 103" there.
const char* IoMessage(std::int32_t code, char (&scratch)[kIoMessageRoom]) {
  for (const TErrorRec& row : kIoMessages) {
    if (row.code == code) return row.message;
  }
  std::snprintf(scratch, sizeof scratch, "I/O error %d", static_cast<int>(code));
  return scratch;
}

std::int32_t ComposeFailureReport(char* text, std::int32_t capacity, const char* className,
                                  const char* moduleName, std::uint32_t offset,
                                  const char* message) {
  char location[kMaxHexDigits + 1];
  // FormatHex adds no terminator; its return value is the index for the zero. Offset 0x1A2B gives
  // "00001A2B" and a zero at index 8.
  location[FormatHex(location, offset, kMaxHexDigits)] = '\0';
  const std::size_t length = std::strlen(message);
  // "Disk full" gains a full stop, while a message that ends in one, or an empty one, gets none.
  // The length test also keeps the index from going below 0.
  const char* fullStop = (length > 0 && message[length - 1] != '.') ? "." : "";
  const int written = std::snprintf(text, static_cast<std::size_t>(capacity),
                                    "Exception %s in module %s at %s.\n%s%s", className, moduleName,
                                    location, message, fullStop);
  if (written < 0) return 0;
  // snprintf returns the length the whole text would need: 600 with a capacity of 512 means 511
  // bytes were kept.
  return written < capacity ? written : capacity - 1;
}

void WriteFailureReport(const Exception& failure) {
  // The report bypasses the listing's buffer, so the listing has to go out first to stand before
  // it.
  FlushOutput();
  char moduleName[kMaxNameLength + 1];
  os::ModuleFileName(failure.Location(), moduleName, sizeof moduleName);
  char text[512];
  const std::int32_t length =
      ComposeFailureReport(text, sizeof text, failure.ClassName(), moduleName,
                           os::ImageOffset(failure.Location()), failure.Message());
  // The report goes out whatever became of the listing; its outcome is not examined.
  const os::Handle output = StdOutputHandle();
  if (output == os::kNoHandle) return;
  std::int32_t done = 0;
  os::WriteFile(output, text, length, &done);
  // A write of its own, so a report cut to the buffer still ends its line.
  os::WriteFile(output, "\r\n", 2, &done);
}
