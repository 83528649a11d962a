/*
 * Times celdump on a scenario's volume beside the programs that serve as its floor, and tests
 * whether a measured peak belongs to the program measured. TimeScenario writes the volume and
 * takes the expected figures from the model, then repeats a round: clear the bitmaps, run celdump,
 * run the floor. The copy floor takes names and lengths from the bitmaps celdump has just left in
 * the shared folder, so the order within a round matters. Failed checks become problems in the
 * result and the timing goes on.
 */
#include "bench/timed_runs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/request_model.h"
#include "bench/work_folder.h"
#include "testing/volume_builder.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// Sorts its own copy, so the caller's run order is kept. {1, 2, 3, 10} gives 2.5. An empty list
// gives 0, which is how a scenario without a floor gets the 0 that the report tests for.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void CheckRun(const TRunFigures& run, const fs::path& dir, TResult& result,
              const std::string& what) {
  if (run.status != 0) Problem(result, what + " ended with status " + std::to_string(run.status));
  // The file is found by folder, not by run, so this check belongs before the next command in the
  // same folder.
  if (FileSize(StderrFile(dir)) != 0) Problem(result, what + " wrote to standard error");
}

// What a finished run of celdump left: the listing's length and the bitmaps.
void CheckOutputs(const fs::path& dir, TResult& result) {
  if (FileSize(dir / "listing.txt") != result.expected.stdoutBytes) {
    Problem(result, "listing length differs from the entries' 33-byte lines");
  }
  const std::vector<std::string> bitmaps = Bitmaps(dir);
  // Compares the number of files and their summed length, not their contents. One cel of 3 x 2
  // pixels should leave 1078 + 2 * (3 + 1) = 1086 bytes.
  std::uint64_t bytes = 0;
  for (const std::string& name : bitmaps) bytes += FileSize(dir / name);
  if (bitmaps.size() != result.expected.cels || bytes != result.expected.bitmapFileBytes) {
    Problem(result, "bitmap files: " + std::to_string(bitmaps.size()) + " of " +
                        std::to_string(bytes) + " bytes, expected " +
                        std::to_string(result.expected.cels) + " of " +
                        std::to_string(result.expected.bitmapFileBytes));
  }
}

// The floors' wall times, one of each per timed run of celdump.
struct TFloorWalls {
  std::vector<double> floor;
  std::vector<double> rows;  // cat + the design's bitmap requests alone
};

void TimeMinimalLoop(const fs::path& dir, const TOptions& options, TResult& result,
                     TFloorWalls& walls) {
  const TRunFigures floor =
      RunTimed(CommandIn(dir, {options.minimalLoop}, dir / "minimal.txt"), options.starter);
  CheckRun(floor, dir, result, "the minimal loop");
  walls.floor.push_back(floor.wall);
}

// cat of the volume, then the bitmaps celdump left, written again by the
// write floor in a folder of its own: in 1 MiB blocks (the copy floor), and
// with the design's requests alone, one picture of one cel per file.
void TimeCopyFloors(const fs::path& dir, const TOptions& options, TResult& result,
                    TFloorWalls& walls) {
  // The floor writes files of the same names as celdump's, so a separate folder keeps it from
  // overwriting the lengths it is compared with.
  const fs::path floorDir = dir / "floor";
  const std::vector<std::string> names = Bitmaps(dir);
  RemoveBitmaps(floorDir);
  std::vector<std::string> blocks = {options.writeFloor};
  for (const std::string& name : names) {
    blocks.push_back(name);
    blocks.push_back(std::to_string(FileSize(dir / name)));
  }
  const TRunFigures read =
      RunTimed(CommandIn(dir, {"cat", (dir / volume::kVolumeName).string()}, ""), options.starter);
  CheckRun(read, dir, result, "cat");
  const TRunFigures write = RunTimed(CommandIn(floorDir, blocks, ""), options.starter);
  CheckRun(write, floorDir, result, "the write floor");
  walls.floor.push_back(read.wall + write.wall);

  // Clears the block-written files, so that the row writes also start without them and the length
  // check below sees what this second run left.
  RemoveBitmaps(floorDir);
  const std::vector<TCelSize>& cels = result.scenario->cels;
  std::vector<std::string> rows = {options.writeFloor, "--rows"};
  // Pairs names and sizes by position, which relies on Bitmaps giving the names in the order of
  // the scenario's cels.
  for (std::size_t i = 0; i < names.size() && i < cels.size(); ++i) {
    rows.push_back(names[i]);
    rows.push_back(std::to_string(cels[i].width));
    rows.push_back(std::to_string(cels[i].height));
  }
  const TRunFigures rowWrites = RunTimed(CommandIn(floorDir, rows, ""), options.starter);
  CheckRun(rowWrites, floorDir, result, "the row-write floor");
  // The one cat time goes into both sums: 0.2 s of reading with 0.5 s of block writes and 0.3 s of
  // row writes gives 0.7 and 0.5.
  walls.rows.push_back(read.wall + rowWrites.wall);
  for (const std::string& name : names) {
    if (FileSize(floorDir / name) != FileSize(dir / name)) {
      Problem(result, "the row-write floor's " + name + " differs in length from celdump's");
    }
  }
}

}  // namespace

TResult TimeScenario(const TScenario& scenario, const TOptions& options) {
  TResult result;
  // The result keeps a pointer, so the scenario must outlive it.
  result.scenario = &scenario;
  const fs::path dir = ScenarioDir(options.work, scenario);
  fs::create_directories(dir);
  RemoveBitmaps(dir);
  const std::string volume = (dir / volume::kVolumeName).string();
  std::fprintf(stderr, "[%s] generating the volume\n", scenario.name.c_str());
  WriteScenarioVolume(scenario, options.smoke, volume);
  // Modelled without existing bitmaps, because the loop removes them before celdump starts in each
  // round.
  result.expected = ExpectedRequests(volume, false);

  fs::create_directories(dir / "floor");
  std::vector<double> walls, users, systems;
  TFloorWalls floorWalls;
  for (int run = 0; run < options.runs; ++run) {
    std::fprintf(stderr, "[%s] timed run %d of %d\n", scenario.name.c_str(), run + 1, options.runs);
    RemoveBitmaps(dir);
    const TRunFigures ours =
        RunTimed(CommandIn(dir, {options.program}, dir / "listing.txt"), options.starter);
    CheckRun(ours, dir, result, "celdump");
    walls.push_back(ours.wall);
    users.push_back(ours.user);
    systems.push_back(ours.system);
    result.peakResidentKiB = std::max(result.peakResidentKiB, ours.peakResidentKiB);
    result.starterResidentKiB = std::max(result.starterResidentKiB, ours.starterResidentKiB);
    if (run == 0) CheckOutputs(dir, result);
    switch (scenario.floor) {
      case TFloor::kNone:
        break;
      case TFloor::kMinimalLoop:
        TimeMinimalLoop(dir, options, result, floorWalls);
        break;
      case TFloor::kCopy:
        TimeCopyFloors(dir, options, result, floorWalls);
        break;
    }
  }
  // The three medians are taken separately and may come from different runs.
  result.wall = Median(walls);
  result.user = Median(users);
  result.system = Median(systems);
  result.floorWall = Median(floorWalls.floor);
  result.rowFloorWall = Median(floorWalls.rows);
  if (scenario.floor == TFloor::kMinimalLoop) {
    // Both listings are rewritten in each round, so this compares those of the last one.
    const std::string differs = FirstDifferingLine(dir / "listing.txt", dir / "minimal.txt");
    if (!differs.empty()) {
      Problem(result, "the minimal loop's listing differs from celdump's first at " + differs +
                          " (celdump's, then the minimal loop's)");
    }
  }
  RemoveBitmaps(dir / "floor");
  return result;
}

TOwnPeak MeasureOwnPeak(const TOptions& options) {
  constexpr std::size_t kHeldBytes = 64u << 20;
  constexpr std::size_t kPage = 4096;
  std::vector<char> held(kHeldBytes);
  // Written through a volatile pointer, so that no page of it can be left out.
  volatile char* const pages = held.data();
  // One write per 4096 bytes touches the whole 64 MiB, so the memory is really resident while the
  // child is started.
  for (std::size_t at = 0; at < held.size(); at += kPage) pages[at] = 1;
  fs::create_directories(options.work);
  const TRunFigures run = RunTimed(CommandIn(options.work, {"true"}, ""), options.starter);
  TOwnPeak result;
  result.heldKiB = static_cast<std::int64_t>(held.size() / 1024);
  result.peakKiB = run.peakResidentKiB;
  result.starterKiB = run.starterResidentKiB;
  // A peak that took in the held memory would reach at least 65536 KiB. A small program that ends
  // well below that shows its peak was not inherited from the benchmark; a failed run proves
  // nothing and counts as not its own.
  result.own = run.status == 0 && run.peakResidentKiB < result.heldKiB;
  return result;
}

}  // namespace bench
