/*
 * Turns finished results into text on standard output, with the figures in a Markdown table, and
 * changes none of them. PrintReport sets the order: machine and memory lines, the table, the
 * requests by call, the problems, then a one-line verdict for a smoke run or the targets for a
 * full one. The helpers work out ratios and met-or-missed verdicts from the stored figures. A
 * floor time of 0 means there is nothing to divide by, so the floor columns and floor targets test
 * for it first.
 */
#include "bench/report.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/machine.h"
#include "bench/request_model.h"
#include "bench/targets.h"

namespace bench {
namespace {

const char* FloorName(TFloor floor) {
  switch (floor) {
    case TFloor::kMinimalLoop:
      return "minimal loop";
    case TFloor::kCopy:
      return "cat + 1 MiB writes";
    case TFloor::kNone:
      break;
  }
  return "-";
}

// std::uint64_t is unsigned long on some platforms, while %llu needs exactly unsigned long long
// among printf's variable arguments.
unsigned long long Number(std::uint64_t value) {
  return static_cast<unsigned long long>(value);
}

void PrintRow(const TResult& r) {
  const TCounts& calls = r.trace.calls;
  // Bitmap calls are left to the next column because they grow with the cels. The model counts an
  // entry before it tests for the end of the volume, so the divisor is at least 1.
  const double perEntry =
      static_cast<double>(TotalFor(calls, "volume") + TotalFor(calls, "stdout")) /
      static_cast<double>(r.expected.entries);
  char perCel[32] = "-";
  if (r.expected.cels > 0) {
    std::snprintf(
        perCel, sizeof perCel, "%.2f",
        static_cast<double>(TotalFor(calls, "bitmap")) / static_cast<double>(r.expected.cels));
  }
  char floor[64] = "-";
  char times[32] = "-";
  // Both floor columns keep their dash when the median is 0; otherwise 1.2 s over a floor of 0.8 s
  // shows as 0.800 and 1.50.
  if (r.floorWall > 0) {
    std::snprintf(floor, sizeof floor, "%.3f", r.floorWall);
    std::snprintf(times, sizeof times, "%.2f", r.wall / r.floorWall);
  }
  // The values must stay in the order of PrintTable's heading. The temporary string behind the
  // ratio lives until the whole printf expression ends, so its c_str() is still valid when
  // printed. Memory is in MiB, the bytes written in decimal megabytes.
  std::printf(
      "| %s | %s | %llu | %llu | %.3f | %.3f | %.3f | %.1f | %.3f | %s | %llu | %llu |"
      " %s | %.1f | %s | %s | %s |\n",
      r.scenario->name.c_str(), r.scenario->title.c_str(), Number(r.expected.entries),
      Number(r.expected.cels), r.wall, r.user, r.system,
      static_cast<double>(r.peakResidentKiB) / 1024.0, perEntry, perCel, Number(Total(calls)),
      Number(Total(r.expected.calls)),
      r.requestsExact ? "1.00" : (std::to_string(r.ratio) + " (MISMATCH)").c_str(),
      static_cast<double>(r.trace.stdoutBytes + r.trace.bitmapBytes) / 1e6,
      r.floorWall > 0 ? FloorName(r.scenario->floor) : "-", floor, times);
}

void PrintTable(const std::vector<TResult>& results) {
  std::printf(
      "| scenario | what | entries | cels | wall s | user s | sys s | peak RSS MiB |"
      " req/entry | req/cel | requests | expected | ratio | MB written | floor | floor s |"
      " x floor |\n");
  std::printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|--:|--:|\n");
  for (const TResult& r : results) PrintRow(r);
}

void PrintRequests(const TResult& r) {
  const char* name = r.scenario->name.c_str();
  std::printf("%s:", name);
  for (const auto& [key, count] : r.expected.calls) {
    const auto traced = r.trace.calls.find(key);
    // A key the trace lacks counts as 0, so 12 expected calls with none traced print as 12 and a
    // note that 0 were traced.
    const std::uint64_t got = traced == r.trace.calls.end() ? 0 : traced->second;
    std::printf(" %s %llu%s;", key.c_str(), Number(count),
                got == count ? "" : (" (traced " + std::to_string(got) + ")").c_str());
  }
  std::printf(" other calls (loader, start-up, exit) %llu\n", Number(Total(r.trace.otherCalls)));
  if (r.scenario->retraceOverBitmaps) {
    std::printf("%s, run again over the bitmaps it left:", name);
    for (const auto& [key, count] : r.withFilesPresent) {
      // The seven characters include the space CallKey puts after the file. The calls that a taken
      // name causes on the folder and the volume stay out of this line.
      if (key.compare(0, 7, "bitmap ") == 0) std::printf(" %s %llu;", key.c_str(), Number(count));
    }
    std::printf(" traced the same: %s\n", r.withFilesPresentExact ? "yes" : "NO");
  }
  if (r.scenario->floor == TFloor::kMinimalLoop) {
    std::printf(
        "%s, minimal loop: the same requests as celdump but the start-up check "
        "(stdout control): %s\n",
        name, r.minimalLoopExact ? "yes" : "NO");
  }
}

void PrintProblems(const std::vector<TResult>& results) {
  bool any = false;
  for (const TResult& r : results) {
    for (const std::string& problem : r.problems) {
      if (!any) std::printf("\nproblems:\n");
      any = true;
      std::printf("- %s: %s\n", r.scenario->name.c_str(), problem.c_str());
    }
  }
}

const char* Met(bool met) {
  return met ? "met" : "MISSED";
}

// The pointer leads into results and holds as long as that vector is unchanged; nullptr means that
// no result has the name.
const TResult* Find(const std::vector<TResult>& results, const std::string& name) {
  for (const TResult& result : results) {
    if (result.scenario->name == name) return &result;
  }
  return nullptr;
}

double PerEntry(const TResult& result) {
  return result.wall / static_cast<double>(result.expected.entries);
}

// 1000000 as "1,000,000".
std::string WithCommas(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when a multiple of three digits is left, itself included: in
    // 12345 that is index 2, as 5 - 2 = 3. The test i > 0 keeps 123 from becoming ,123.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

void PrintFloorTarget(const TResult& r, const TFloorTarget& target) {
  // Needs a floor time above 0, which the callers check with HasFloor. The verdict uses the
  // unrounded quotient, so 1.1004 against 1.10 prints as 1.100 and is still missed.
  const double times = r.wall / r.floorWall;
  std::printf("- scenario %s within %.*f x of %s: %.3f x: %s\n", r.scenario->name.c_str(),
              target.digits, target.times, target.floor, times, Met(times <= target.times));
}

bool HasFloor(const TResult& r, TFloor floor) {
  return r.scenario->floor == floor && r.floorWall > 0;
}

// The copy floor's scenario against the design's bitmap requests alone.
void PrintRowFloor(const TResult& r) {
  std::printf(
      "  (cat + the design's bitmap requests alone, one write per row and its position "
      "queries: %.3f s; celdump is %.2f x that, the copy floor is %.2f x that)\n",
      r.rowFloorWall, r.wall / r.rowFloorWall, r.floorWall / r.rowFloorWall);
}

void PrintScalingTargets(const std::vector<TResult>& results, const TScalingTarget& target) {
  const TResult* small = Find(results, target.smallest);
  const TResult* large = Find(results, target.largest);
  // Both ends are needed for a comparison, so a run limited to other scenarios skips these lines.
  if (small == nullptr || large == nullptr) return;
  const std::string fewest = WithCommas(small->expected.entries);
  const std::string most = WithCommas(large->expected.entries);
  // As doubles the difference can go below 0, so a peak that shrinks meets the target.
  const double smallKiB = static_cast<double>(small->peakResidentKiB);
  const double largeKiB = static_cast<double>(large->peakResidentKiB);
  std::printf("- peak resident memory flat from %s to %s entries: %.0f KiB -> %.0f KiB: %s\n",
              fewest.c_str(), most.c_str(), smallKiB, largeKiB,
              Met(largeKiB - smallKiB <= static_cast<double>(target.memoryGrowthKiB)));
  // The band has two sides: with a spread of 0.10, going from 2.0 us to 2.3 us gives 1.15 and
  // misses, and so does a fall to 1.7 us, at 0.85.
  const double ratio = PerEntry(*large) / PerEntry(*small);
  std::printf(
      "- time per entry at %s within %.0f %% of that at %s: %.3f us -> %.3f us (%.3f x): %s\n",
      most.c_str(), target.perEntrySpread * 100, fewest.c_str(), PerEntry(*small) * 1e6,
      PerEntry(*large) * 1e6, ratio,
      Met(ratio >= 1 - target.perEntrySpread && ratio <= 1 + target.perEntrySpread));
  if (const TResult* middle = Find(results, target.middle)) {
    std::printf("  (at %s: %.3f us per entry, %lld KiB)\n",
                WithCommas(middle->expected.entries).c_str(), PerEntry(*middle) * 1e6,
                static_cast<long long>(middle->peakResidentKiB));
  }
}

void PrintTargets(const std::vector<TResult>& results) {
  std::printf("\ntargets:\n");
  bool exact = true;
  bool memory = true;
  for (const TResult& r : results) {
    exact = exact && r.requestsExact;
    // The limit itself is outside: a peak of exactly 24576 KiB misses.
    memory = memory && r.peakResidentKiB < kPeakResidentKiB;
  }
  std::printf("- requests exactly as designed (ratio 1.00) in every scenario: %s\n", Met(exact));
  std::printf("- peak resident memory under %lld MiB in every scenario: %s\n",
              static_cast<long long>(kPeakResidentKiB / 1024), Met(memory));
  for (const TResult& r : results) {
    if (HasFloor(r, TFloor::kMinimalLoop)) PrintFloorTarget(r, kMinimalLoopTarget);
  }
  PrintScalingTargets(results, kScalingTarget);
  for (const TResult& r : results) {
    if (!HasFloor(r, TFloor::kCopy)) continue;
    PrintFloorTarget(r, kCopyTarget);
    PrintRowFloor(r);
  }
}

}  // namespace

void PrintReport(const std::vector<TResult>& results, const TOwnPeak& ownPeak,
                 const TOptions& options, double loadAtStart) {
  std::printf("machine: %s\n", MachineLine(options.work, loadAtStart).c_str());
  std::printf("runs per scenario: %d (median wall, user, system; largest peak resident memory)\n",
              options.runs);
  std::int64_t starterKiB = ownPeak.starterKiB;
  for (const TResult& r : results) starterKiB = std::max(starterKiB, r.starterResidentKiB);
  std::printf(
      "peak resident memory: the program's own, each run started by bench/measured_start "
      "(its own memory at the fork, the most a peak can owe to it: %lld KiB); true started while "
      "the benchmark held "
      "%lld KiB peaked at %lld KiB: %s\n\n",
      static_cast<long long>(starterKiB), static_cast<long long>(ownPeak.heldKiB),
      static_cast<long long>(ownPeak.peakKiB), ownPeak.own ? "its own" : "NOT its own");
  PrintTable(results);
  std::printf("\nrequests by file and call (traced = expected unless marked):\n\n");
  for (const TResult& r : results) PrintRequests(r);
  PrintProblems(results);
  // A smoke run is judged on exactness and the peak probe; its times appear in the table but are
  // held against no target.
  if (options.smoke) {
    std::printf("\nsmoke run: %s\n", AnyProblem(results) || !ownPeak.own
                                         ? "FAILED"
                                         : "requests and bytes exact, the peaks the programs' own");
  } else {
    PrintTargets(results);
  }
}

}  // namespace bench
