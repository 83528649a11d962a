// The benchmark: builds its volumes, runs celdump on each scenario several
// times, counts its requests under strace, measures the floors on the same
// machine in the same run, and prints one table and the targets.
//
//   celdump_bench --work DIR [--runs N] [--smoke] [--only a,b,...] [--program PATH]
//
// --smoke runs tiny scenarios once each and checks only what is exact (the
// request counts, the bytes written, the listing against the minimal loop);
// its exit status is what the tests look at. Exit status 1 when anything exact
// is wrong or a run's peak memory is not the program's own, 0 otherwise
// (timing targets are reported, not enforced).
//
// The scenarios are in scenarios.cpp, the targets in targets.h; timed_runs and
// traced_runs measure, report prints.
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/machine.h"
#include "bench/measure.h"
#include "bench/options.h"
#include "bench/report.h"
#include "bench/result.h"
#include "bench/scenarios.h"
#include "bench/timed_runs.h"
#include "bench/traced_runs.h"

int main(int argc, char** argv) {
  try {
    const bench::TOptions options = bench::ParseOptions(argc, argv);
    const double loadAtStart = bench::LoadAverage();
    if (!bench::OnPath("strace")) throw std::runtime_error("strace is needed (Debian: strace)");
    // The timed runs one after the other on a quiet machine, then every
    // strace count at once (strace slows each request down a lot).
    const bench::TOwnPeak ownPeak = bench::MeasureOwnPeak(options);
    std::vector<bench::TResult> results;
    for (const bench::TScenario& scenario : bench::Scenarios()) {
      if (!options.only.empty() && options.only.count(scenario.name) == 0) continue;
      results.push_back(bench::TimeScenario(scenario, options));
    }
    std::fprintf(stderr, "counting requests under strace, all scenarios at once\n");
    std::vector<std::thread> traces;
    for (bench::TResult& result : results) {
      traces.emplace_back(bench::TraceCeldump, std::ref(result), std::cref(options));
      if (result.scenario->floor == bench::TFloor::kMinimalLoop) {
        traces.emplace_back(bench::TraceMinimalLoop, std::ref(result), std::cref(options));
      }
    }
    for (std::thread& trace : traces) trace.join();
    bench::PrintReport(results, ownPeak, options, loadAtStart);
    return bench::AnyProblem(results) || !ownPeak.own ? 1 : 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "celdump_bench: %s\n", error.what());
    return 2;
  }
}
