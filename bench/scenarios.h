// The benchmark's scenarios as data: the volume each one runs on, in the full
// run and in the smoke run, and the floor it is measured against. A new
// scenario is one more entry in the table of scenarios.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_volumes.h"

namespace bench {

enum class TVolumeKind {
  kPlain,      // `count` plain entries
  kPictures,   // `count` pictures, each with one cel of every size in `cels`
  kLargeCels,  // one single-cel picture per size in `cels`
};

enum class TFloor {
  kNone,
  kMinimalLoop,  // the minimal request loop on the same volume
  kCopy,         // cat of the volume and the bitmaps' lengths written in 1 MiB blocks
};

struct TScenario {
  std::string name;
  std::string title;
  TVolumeKind volume = TVolumeKind::kPlain;
  std::uint32_t count = 0;       // entries or pictures of the full run
  std::uint32_t smokeCount = 0;  // the same in the smoke run
  std::vector<TCelSize> cels = {};
  TFloor floor = TFloor::kNone;
  // Traced a second time, over the bitmaps the first traced run left.
  bool retraceOverBitmaps = false;
};

// Every scenario, in the order of the report.
const std::vector<TScenario>& Scenarios();

// The scenario of that name, or nullptr.
const TScenario* FindScenario(const std::string& name);

// Writes the scenario's volume (its smoke-run size when `smoke`) to `path`.
void WriteScenarioVolume(const TScenario& scenario, bool smoke, const std::string& path);

}  // namespace bench
