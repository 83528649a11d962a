/*
 * Both directions of the trace's text form. FormatTraceLine prints the eight fields in the order
 * in which ReadTrace extracts them, so a change to one needs the same change in the other. Request
 * names go through kRequestNames by enum value, so that array must keep the order of TRequest.
 */
#include "testing/fault_trace.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace os::seam {
namespace {

TRequest RequestNamed(const std::string& name) {
  for (std::size_t i = 0; i < std::size(kRequestNames); ++i) {
    if (name == kRequestNames[i]) return static_cast<TRequest>(i);
  }
  throw std::runtime_error("a request of no known name in the fault trace: " + name);
}

}  // namespace

const char* RequestName(TRequest request) {
  return kRequestNames[static_cast<int>(request)];
}

// The index is ignored too, so requests from two runs can match although their numbering differs.
bool TTraceLine::SameRequest(const TTraceLine& other) const {
  return request == other.request && target == other.target && position == other.position &&
         count == other.count;
}

// A result of `capacity` or more means that the text was cut: snprintf returns the full length.
int FormatTraceLine(char* text, std::size_t capacity, const TTraceLine& line) {
  return std::snprintf(text, capacity, "%lld %s %s %lld %d %d %d %s\n", line.index,
                       RequestName(line.request), line.target.c_str(), line.position, line.count,
                       line.code, line.done, line.fault ? "fault" : "-");
}

std::vector<TTraceLine> ReadTrace(const std::string& path) {
  std::vector<TTraceLine> trace;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    TTraceLine line;
    std::string request;
    std::string fault;
    fields >> line.index >> request >> line.target >> line.position >> line.count >> line.code >>
        line.done >> fault;
    // An empty line leaves `request` empty, which RequestNamed rejects by throwing.
    line.request = RequestNamed(request);
    line.fault = fault == "fault";
    trace.push_back(line);
  }
  return trace;
}

}  // namespace os::seam
