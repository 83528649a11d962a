// The machine the benchmark ran on, as the first line of the report says it.
#pragma once

#include <filesystem>
#include <string>

namespace bench {

// The one-minute load average: how busy the machine is with other work.
double LoadAverage();

// Cores, CPU, kernel, the file system of `work`, and the load average at the
// start (`loadAtStart`) and now.
std::string MachineLine(const std::filesystem::path& work, double loadAtStart);

}  // namespace bench
