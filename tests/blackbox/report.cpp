/*
 * Recognises the failure report that ends a program's output and separates it from the listing,
 * with one pattern shared by all three functions.
 */
#include "report.h"

#include <regex>
#include <string>

namespace blackbox {

namespace {

const std::regex& ReportPattern() {
  // Groups: 1 class, 2 module, 3 location, 4 message line including its full stop.
  static const std::regex pattern(
      "Exception ([A-Za-z]+) in module ([^ ]+) at ([0-9A-F]{8})\\.\n([^\r\n]*)\r\n$");
  return pattern;
}

}  // namespace

bool IsFailureReport(const std::string& text, const std::string& className,
                     const std::string& message, const std::string& module) {
  std::smatch match;
  if (!std::regex_search(text, match, ReportPattern())) return false;
  // The match must reach the last byte, so text after the report gives false.
  return match.position(0) + match.length(0) == static_cast<long>(text.size()) &&
         match[1] == className && match[2] == module && match[4] == message + ".";
}

std::string ReportLocation(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, ReportPattern())) return "";
  return match[3];
}

std::string ListingPart(const std::string& out) {
  std::smatch match;
  // Without a report, all the output counts as listing.
  if (!std::regex_search(out, match, ReportPattern())) return out;
  return out.substr(0, static_cast<std::size_t>(match.position(0)));
}

}  // namespace blackbox
