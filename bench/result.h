// What the benchmark found for one scenario: the timed runs, the floors, the
// traced requests against the design's, and every problem met on the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/request_model.h"
#include "bench/scenarios.h"

namespace bench {

struct TResult {
  const TScenario* scenario = nullptr;
  TExpected expected;  // the design's requests for the scenario's volume
  // Of celdump's timed runs: the medians of wall, user and system time, and
  // the largest peak resident memory.
  double wall = 0;
  double user = 0;
  double system = 0;
  std::int64_t peakResidentKiB = 0;
  std::int64_t starterResidentKiB = 0;  // the starter's own at its fork, the largest
  double floorWall = 0;                 // the floor's median; 0: no floor for this scenario
  double rowFloorWall = 0;  // the copy floor's scenario: cat + the design's bitmap requests alone
  TTrace trace;             // celdump's requests, counted under strace
  bool requestsExact = true;
  double ratio = 0;  // traced calls / expected calls
  bool minimalLoopExact = false;
  TCounts withFilesPresent;  // expected calls of a run over existing bitmaps
  bool withFilesPresentExact = false;
  std::vector<std::string> problems;
};

// Notes a problem of the scenario; the benchmark then ends with status 1.
// Safe to call from the tracing threads.
void Problem(TResult& result, const std::string& text);

bool AnyProblem(const std::vector<TResult>& results);

}  // namespace bench
