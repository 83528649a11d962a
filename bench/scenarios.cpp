/*
 * Keeps the scenarios in one constant table and turns a chosen row into a volume on disk. Callers
 * get references and pointers into that table, so they must not free them, and a row's address
 * stays good for the whole run. The row's volume kind picks the generator.
 */
#include "bench/scenarios.h"

namespace bench {
namespace {

// Fields left out keep their defaults, such as no floor. The names a, e-10k and e-100k also stand
// in kScalingTarget, so a renamed row must be renamed there too.
const std::vector<TScenario> kScenarios = {
    {.name = "a",
     .title = "plain entries, listing to a file",
     .volume = TVolumeKind::kPlain,
     .count = 1000000,
     .smokeCount = 3000,
     .floor = TFloor::kMinimalLoop},
    {.name = "b",
     .title = "pictures of four 320x200 cels",
     .volume = TVolumeKind::kPictures,
     .count = 2000,
     .smokeCount = 3,
     .cels = {{320, 200}, {320, 200}, {320, 200}, {320, 200}}},
    {.name = "c",
     .title = "pictures of 321/322/323/321 x 200 cels",
     .volume = TVolumeKind::kPictures,
     .count = 500,
     .smokeCount = 3,
     .cels = {{321, 200}, {322, 200}, {323, 200}, {321, 200}},
     .retraceOverBitmaps = true},
    {.name = "d",
     .title = "one 4096x4096 cel, one 8192x4096 cel",
     .volume = TVolumeKind::kLargeCels,
     .cels = {{4096, 4096}, {8192, 4096}},
     .floor = TFloor::kCopy},
    {.name = "e-10k",
     .title = "plain entries, listing to a file",
     .volume = TVolumeKind::kPlain,
     .count = 10000,
     .smokeCount = 100},
    {.name = "e-100k",
     .title = "plain entries, listing to a file",
     .volume = TVolumeKind::kPlain,
     .count = 100000,
     .smokeCount = 1000},
};

}  // namespace

const std::vector<TScenario>& Scenarios() {
  return kScenarios;
}

const TScenario* FindScenario(const std::string& name) {
  for (const TScenario& scenario : kScenarios) {
    if (scenario.name == name) return &scenario;
  }
  return nullptr;
}

void WriteScenarioVolume(const TScenario& scenario, bool smoke, const std::string& path) {
  // Large-cel volumes ignore this number: scenario d leaves both counts at 0, and its smoke volume
  // is as large as the full one.
  const std::uint32_t count = smoke ? scenario.smokeCount : scenario.count;
  switch (scenario.volume) {
    case TVolumeKind::kPlain:
      WritePlainVolume(path, count);
      break;
    case TVolumeKind::kPictures:
      WritePictureVolume(path, count, scenario.cels);
      break;
    case TVolumeKind::kLargeCels:
      WriteLargeCelVolume(path, scenario.cels);
      break;
  }
}

}  // namespace bench
