/*
 * Runs celdump and the minimal loop once each under the tracer and holds their request counts, key
 * by key, against `result.expected`, which must be filled in before either function is called.
 * Each difference is noted with Problem, and the verdicts go into the same TResult. TraceCeldump
 * also compares the bytes written and works out the request ratio.
 */
#include "bench/traced_runs.h"

#include <filesystem>
#include <set>
#include <string>

#include "bench/measure.h"
#include "bench/request_model.h"
#include "bench/work_folder.h"
#include "testing/volume_builder.h"

namespace bench {
namespace {

// Compares traced calls with the expected ones, key by key.
bool SameCalls(const TCounts& expected, const TCounts& traced, TResult& result,
               const std::string& label) {
  // The union of both key sets, so a call found on one side only still counts as a difference:
  // expected {a: 2} against traced {a: 2, b: 1} reports b as expected 0, traced 1.
  std::set<std::string> keys;
  for (const auto& [key, count] : expected) keys.insert(key);
  for (const auto& [key, count] : traced) keys.insert(key);
  bool same = true;
  for (const std::string& key : keys) {
    const auto e = expected.find(key);
    const auto t = traced.find(key);
    const std::uint64_t want = e == expected.end() ? 0 : e->second;
    const std::uint64_t got = t == traced.end() ? 0 : t->second;
    if (want != got) {
      Problem(result, label + ": " + key + " expected " + std::to_string(want) + ", traced " +
                          std::to_string(got));
      same = false;
    }
  }
  return same;
}

}  // namespace

void TraceCeldump(TResult& result, const TOptions& options) {
  const std::filesystem::path dir = ScenarioDir(options.work, *result.scenario);
  const TCommand celdump = CommandIn(dir, {options.program}, dir / "traced.txt");
  // Bitmaps left by earlier runs would turn plain creates into creates of existing names, which
  // take more requests.
  RemoveBitmaps(dir);
  result.trace = RunTraced(celdump);
  if (result.trace.status != 0) Problem(result, "celdump under strace did not end with status 0");
  result.requestsExact = SameCalls(result.expected.calls, result.trace.calls, result, "requests");
  if (result.trace.stdoutBytes != result.expected.stdoutBytes ||
      result.trace.bitmapBytes != result.expected.bitmapBytes) {
    Problem(result, "bytes written differ from the expected");
    result.requestsExact = false;
  }
  // Traced over expected: 110 calls against 100 give 1.1. The casts come before the division to
  // keep the fraction.
  result.ratio = static_cast<double>(Total(result.trace.calls)) /
                 static_cast<double>(Total(result.expected.calls));
  if (result.scenario->retraceOverBitmaps) {
    // Has to come before the final RemoveBitmaps, as the second run needs the bitmaps of the
    // first.
    const TExpected again = ExpectedRequests((dir / volume::kVolumeName).string(), true);
    const TTrace trace = RunTraced(celdump);
    result.withFilesPresent = again.calls;
    result.withFilesPresentExact =
        SameCalls(again.calls, trace.calls, result, "requests over existing bitmaps");
    if (!result.withFilesPresentExact) result.requestsExact = false;
  }
  RemoveBitmaps(dir);
}

void TraceMinimalLoop(TResult& result, const TOptions& options) {
  const std::filesystem::path dir = ScenarioDir(options.work, *result.scenario);
  const TTrace floor = RunTraced(CommandIn(dir, {options.minimalLoop}, dir / "minimal-traced.txt"));
  TCounts want = result.expected.calls;
  // Erased from a copy, so `result.expected` keeps the key for celdump's own comparison.
  want.erase(CallKey("stdout", syscalls::TCallKind::kControl));
  result.minimalLoopExact = SameCalls(want, floor.calls, result, "minimal loop requests");
}

}  // namespace bench
