/*
 * Finds the first byte at which two byte vectors part and words it as a single line of text.
 * Difference takes its offset from FirstDifference and stops there on kSame; otherwise it adds
 * each side's byte, or a phrase for a side that has already ended, and both lengths.
 */
#include "testing/byte_difference.h"

#include <algorithm>
#include <cstdio>

namespace bytes {
namespace {

std::string Hex(std::uint64_t value, int digits) {
  // The longest 64-bit value takes 16 digits, so with "0x" and the terminator 19 characters fit.
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// The byte at `at`, or what a file that ends before it has there.
std::string ByteAt(const Bytes& file, std::size_t at, const char* whenEnded) {
  return at < file.size() ? Hex(file[at], 2) : whenEnded;
}

}  // namespace

std::size_t FirstDifference(const Bytes& got, const Bytes& expected) {
  const auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  // Both ends must be reached: a mere prefix leaves one iterator short of its end and counts as
  // different.
  if (g == got.end() && e == expected.end()) return kSame;
  return static_cast<std::size_t>(g - got.begin());
}

std::string Difference(const Bytes& got, const Bytes& expected, const std::string& where) {
  const std::size_t at = FirstDifference(got, expected);
  if (at == kSame) return "";
  std::string text = "first difference at offset " + std::to_string(at) + " (" + Hex(at, 1) + ")";
  if (!where.empty()) text += ", " + where;
  text += ": " + ByteAt(got, at, "the file ends") + ", expected " +
          ByteAt(expected, at, "the end of the file");
  text += "; " + std::to_string(got.size()) + " bytes, ";
  text += got.size() == expected.size() ? std::string("as expected")
                                        : "expected " + std::to_string(expected.size());
  return text;
}

}  // namespace bytes
