// The benchmark's report on standard output: the machine, one table row per
// scenario, the requests by file and call, the problems met, and the targets
// (in the smoke run, only whether everything exact was).
#pragma once

#include <vector>

#include "bench/options.h"
#include "bench/result.h"
#include "bench/timed_runs.h"

namespace bench {

void PrintReport(const std::vector<TResult>& results, const TOwnPeak& ownPeak,
                 const TOptions& options, double loadAtStart);

}  // namespace bench
