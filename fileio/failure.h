// Failures, the I/O messages and the failure report.
//
// A failure travels from the check that raised it to the top of the program,
// which writes the failure report to standard output and ends the run with
// exit status 1. Nothing on the way handles it.
#pragma once

#include <cstdint>

// The root failure class: a class name, a message and the place in the program
// where the failure was raised.
class Exception {
 public:
  Exception(const char* className, const char* message, const void* location);
  virtual ~Exception() = default;

  const char* ClassName() const { return className_; }
  const char* Message() const { return message_; }
  const void* Location() const { return location_; }

 private:
  const char* className_;
  char message_[64];
  const void* location_;
};

// A failed file or console operation.
class EInOutError : public Exception {
 public:
  EInOutError(const char* message, std::int32_t code, const void* location);
  std::int32_t Code() const { return code_; }

 private:
  std::int32_t code_;
};

// Memory ran out.
class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(const void* location);
};

// Room for the message of a code the table has none for: "I/O error " and
// the code in decimal, "-2147483648" at the longest, and its zero.
inline constexpr int kIoMessageRoom = 24;

// The message for `code`: the table's row, or "I/O error <code>" written into
// `scratch` when the table has none.
const char* IoMessage(std::int32_t code, char (&scratch)[kIoMessageRoom]);

// Composes the first part of the report (everything up to the message and its
// full stop) into `text`; returns its length in bytes, cut to `capacity` - 1.
std::int32_t ComposeFailureReport(char* text, std::int32_t capacity, const char* className,
                                  const char* moduleName, std::uint32_t offset,
                                  const char* message);

// Flushes the listing, writes the report for `failure` to standard output and
// returns; the caller then ends the run with exit status 1.
void WriteFailureReport(const Exception& failure);
