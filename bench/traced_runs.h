// The requests of a scenario, counted once under strace and held against the
// design's call by call. strace slows each request down a lot, so the traces
// run after every timed run, all at once, each on a thread of its own.
#pragma once

#include "bench/options.h"
#include "bench/result.h"

namespace bench {

// celdump on the scenario's volume with no bitmaps there, and, for a scenario
// that asks for it, once more over the bitmaps that run left.
void TraceCeldump(TResult& result, const TOptions& options);

// The minimal loop, which must make celdump's requests but for the start-up
// check of standard output.
void TraceMinimalLoop(TResult& result, const TOptions& options);

}  // namespace bench
