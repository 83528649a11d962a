// The targets the benchmark's report holds the figures against (they are
// reported, not enforced). A changed target is one changed line here.
#pragma once

#include <cstdint>

namespace bench {

// Every scenario's peak resident memory stays under this.
inline constexpr std::int64_t kPeakResidentKiB = 24 * 1024;

// A scenario with a floor takes at most `times` the floor's wall time.
struct TFloorTarget {
  const char* floor;  // the floor as the report names it
  double times;
  int digits;  // digits after the point when the report prints `times`
};

inline constexpr TFloorTarget kMinimalLoopTarget = {
    .floor = "the minimal loop", .times = 1.10, .digits = 2};
inline constexpr TFloorTarget kCopyTarget = {
    .floor = "the machine's copy speed", .times = 1.5, .digits = 1};

// Plain volumes of growing size: memory flat, time linear in the entries.
struct TScalingTarget {
  const char* smallest;  // the scenarios compared, by name
  const char* middle;    // shown beside them
  const char* largest;
  std::int64_t memoryGrowthKiB;  // the peak grows at most this much from smallest to largest
  double perEntrySpread;         // the largest's time per entry within 1 +- this of the smallest's
};

inline constexpr TScalingTarget kScalingTarget = {.smallest = "e-10k",
                                                  .middle = "e-100k",
                                                  .largest = "a",
                                                  .memoryGrowthKiB = 256,
                                                  .perEntrySpread = 0.10};

}  // namespace bench
