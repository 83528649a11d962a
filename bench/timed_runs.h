// The timed runs of a scenario: celdump several times, one run after the
// other on a fresh folder, each run next to one of the scenario's floor, so
// that both see the same machine; and the checks of what each run left.
#pragma once

#include "bench/options.h"
#include "bench/result.h"
#include "bench/scenarios.h"

namespace bench {

// Writes the scenario's volume, works out the design's requests for it and
// times the runs.
TResult TimeScenario(const TScenario& scenario, const TOptions& options);

}  // namespace bench
