// The timed runs of a scenario: celdump several times, one run after the
// other on a fresh folder, each run next to one of the scenario's floor, so
// that both see the same machine; and the checks of what each run left.
#pragma once

#include <cstdint>

#include "bench/options.h"
#include "bench/result.h"
#include "bench/scenarios.h"

namespace bench {

// Writes the scenario's volume, works out the design's requests for it and
// times the runs.
TResult TimeScenario(const TScenario& scenario, const TOptions& options);

// Whether a timed run's peak memory is the program's own: `true` run while the
// benchmark holds `heldKiB` of its own memory, every page touched, must peak
// below that (a run forked from the benchmark would peak above it).
struct TOwnPeak {
  std::int64_t heldKiB = 0;
  std::int64_t peakKiB = 0;     // true's peak
  std::int64_t starterKiB = 0;  // the starter's own at its fork
  bool own = false;
};
TOwnPeak MeasureOwnPeak(const TOptions& options);

}  // namespace bench
