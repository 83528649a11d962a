// Reading the report: the failure report at the end of the program's standard
// output, and the listing before it.
#pragma once

#include <string>

#include "programs.h"

namespace blackbox {

// The report's first line for a failure of `className` anywhere, as a regular
// expression, followed by the literal second line `message` plus the full stop.
bool IsFailureReport(const std::string& text, const std::string& className,
                     const std::string& message, const std::string& module = ModuleName());

// The location (the 8 hex digits) named by the report at the end of `out`.
std::string ReportLocation(const std::string& out);

// The listing part of `out`: everything before the report.
std::string ListingPart(const std::string& out);

}  // namespace blackbox
