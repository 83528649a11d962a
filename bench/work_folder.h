// A scenario's working folder: the volume, the listings and the bitmaps the
// runs leave there, and how a program is run in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/scenarios.h"

namespace bench {

// The scenario's folder in the working folder `work`.
std::filesystem::path ScenarioDir(const std::filesystem::path& work, const TScenario& scenario);

// The bitmap files in `dir`, by name, sorted.
std::vector<std::string> Bitmaps(const std::filesystem::path& dir);

void RemoveBitmaps(const std::filesystem::path& dir);

// The file's length; 0 when there is no such file.
std::uint64_t FileSize(const std::filesystem::path& path);

// The first line at which the text files `one` and `other` differ, said with
// both lines, for example
//   line 3: "00000042 : 00001234 -> 0000126A\r" and "00000042 : 00001234 -> 0000126B\r"
// (a file that ends first, or a missing one, has "(no line)" there); "" when
// they hold the same bytes.
std::string FirstDifferingLine(const std::filesystem::path& one,
                               const std::filesystem::path& other);

// `argv` run in `dir`, standard output to `stdoutPath` (empty: /dev/null),
// standard error to stderr.txt in `dir`.
TCommand CommandIn(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                   const std::filesystem::path& stdoutPath);

// Standard error of the last command run in `dir`.
std::filesystem::path StderrFile(const std::filesystem::path& dir);

}  // namespace bench
