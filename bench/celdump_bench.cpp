// The benchmark: builds its volumes, runs celdump on each scenario several
// times, counts its requests under strace, measures the floors on the same
// machine in the same run, and prints one table and the targets.
//
//   celdump_bench --work DIR [--runs N] [--smoke] [--only a,b,...] [--program PATH]
//
// --smoke runs tiny scenarios once each and checks only what is exact (the
// request counts, the bytes written, the listing against the minimal loop);
// its exit status is what the tests look at. Exit status 1 when anything exact
// is wrong, 0 otherwise (timing targets are reported, not enforced).
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_volumes.h"
#include "bench/measure.h"
#include "bench/request_model.h"
#include "tools/usage.h"

namespace {

using bench::TCelSize;

enum class TKind { kPlain, kPictures, kLargeCels };

struct TScenario {
  std::string name;
  std::string title;
  TKind kind;
  std::uint32_t count;  // entries (plain) or pictures
  std::vector<TCelSize> cels;
  bool minimalLoopFloor = false;
  bool copyFloor = false;
  bool alsoWithFilesPresent = false;  // count the requests once more over existing bitmaps
};

struct TOptions {
  std::string work;
  int runs = 5;
  bool smoke = false;
  std::set<std::string> only;
  std::string program = CELDUMP_PROGRAM;
  std::string minimalLoop = MINIMAL_LOOP_PROGRAM;
  std::string writeFloor = WRITE_FLOOR_PROGRAM;
};

struct TResult {
  const TScenario* scenario = nullptr;
  bench::TExpected expected;
  bench::TTrace trace;
  bench::TRunFigures median;  // medians of wall, user, system; the largest peak
  std::vector<double> walls;
  double floorWall = 0;     // 0: no floor for this scenario
  double rowFloorWall = 0;  // cat + the design's bitmap requests alone
  std::string floorName;
  bool exact = true;
  bool requestsExact = true;
  double ratio = 0;  // traced calls / expected calls
  std::vector<std::string> problems;
  bool minimalLoopExact = false;
  bench::TCounts withFilesPresent;  // expected calls of a run over existing bitmaps
  bool withFilesPresentExact = false;
};

bool gFailed = false;

std::vector<TScenario> Scenarios(bool smoke) {
  const std::uint32_t big = smoke ? 3000 : 1000000;
  const std::uint32_t pictures = smoke ? 3 : 2000;
  const std::uint32_t oddPictures = smoke ? 3 : 500;
  const std::vector<TCelSize> four320 = {{320, 200}, {320, 200}, {320, 200}, {320, 200}};
  const std::vector<TCelSize> odd = {{321, 200}, {322, 200}, {323, 200}, {321, 200}};
  std::vector<TScenario> list;
  list.push_back(
      {"a", "plain entries, listing to a file", TKind::kPlain, big, {}, true, false, false});
  list.push_back({"b", "pictures of four 320x200 cels", TKind::kPictures, pictures, four320, false,
                  false, false});
  list.push_back({"c", "pictures of 321/322/323/321 x 200 cels", TKind::kPictures, oddPictures, odd,
                  false, false, true});
  list.push_back({"d",
                  "one 4096x4096 cel, one 8192x4096 cel",
                  TKind::kLargeCels,
                  2,
                  {{4096, 4096}, {8192, 4096}},
                  false,
                  true,
                  false});
  list.push_back({"e-10k",
                  "plain entries, listing to a file",
                  TKind::kPlain,
                  smoke ? 100u : 10000u,
                  {},
                  false,
                  false,
                  false});
  list.push_back({"e-100k",
                  "plain entries, listing to a file",
                  TKind::kPlain,
                  smoke ? 1000u : 100000u,
                  {},
                  false,
                  false,
                  false});
  return list;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir + "/" + name;
}

void MakeDirs(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial = "";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += (partial.empty() && path[0] != '/') ? part : "/" + part;
    ::mkdir(partial.c_str(), 0755);
  }
}

std::vector<std::string> Bitmaps(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0) names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveBitmaps(const std::string& dir) {
  for (const std::string& name : Bitmaps(dir)) ::unlink(Join(dir, name).c_str());
}

std::uint64_t FileSize(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char block[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  std::fclose(file);
  return text;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::mutex gProblems;

void Problem(TResult& result, const std::string& text) {
  const std::lock_guard<std::mutex> hold(gProblems);
  result.problems.push_back(text);
  result.exact = false;
  gFailed = true;
}

void WriteVolume(const TScenario& scenario, const std::string& path) {
  switch (scenario.kind) {
    case TKind::kPlain:
      bench::WritePlainVolume(path, scenario.count);
      break;
    case TKind::kPictures:
      bench::WritePictureVolume(path, scenario.count, scenario.cels);
      break;
    case TKind::kLargeCels:
      bench::WriteLargeCelVolume(path, scenario.cels);
      break;
  }
}

// Compares traced calls with the expected ones, key by key.
bool SameCalls(const bench::TCounts& expected, const bench::TCounts& traced, TResult& result,
               const std::string& label) {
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

bench::TCommand Command(const std::vector<std::string>& argv, const std::string& dir,
                        const std::string& out) {
  return {argv, dir, out, Join(dir, "stderr.txt")};
}

void CheckRun(const bench::TRunFigures& run, const std::string& dir, TResult& result,
              const std::string& what) {
  if (run.status != 0) Problem(result, what + " ended with status " + std::to_string(run.status));
  if (FileSize(Join(dir, "stderr.txt")) != 0) Problem(result, what + " wrote to standard error");
}

// What a finished run of celdump left: the listing's length and the bitmaps.
void CheckOutputs(const std::string& dir, TResult& result) {
  if (FileSize(Join(dir, "listing.txt")) != result.expected.stdoutBytes) {
    Problem(result, "listing length differs from the entries' 33-byte lines");
  }
  const std::vector<std::string> bitmaps = Bitmaps(dir);
  std::uint64_t bytes = 0;
  for (const std::string& name : bitmaps) bytes += FileSize(Join(dir, name));
  if (bitmaps.size() != result.expected.cels || bytes != result.expected.bitmapFileBytes) {
    Problem(result, "bitmap files: " + std::to_string(bitmaps.size()) + " of " +
                        std::to_string(bytes) + " bytes, expected " +
                        std::to_string(result.expected.cels) + " of " +
                        std::to_string(result.expected.bitmapFileBytes));
  }
}

TResult RunScenario(const TScenario& scenario, const TOptions& options) {
  TResult result;
  result.scenario = &scenario;
  const std::string dir = Join(options.work, scenario.name);
  MakeDirs(dir);
  RemoveBitmaps(dir);
  const std::string volume = Join(dir, "ressci.000");
  std::fprintf(stderr, "[%s] generating the volume\n", scenario.name.c_str());
  WriteVolume(scenario, volume);
  result.expected = bench::ExpectedRequests(volume, false);

  // Timed runs, each floor run next to one of ours.
  const std::string floorDir = Join(dir, "floor");
  MakeDirs(floorDir);
  std::vector<double> walls, users, systems, floorWalls, rowFloorWalls;
  const int runs = options.smoke ? 1 : options.runs;
  for (int run = 0; run < runs; ++run) {
    std::fprintf(stderr, "[%s] timed run %d of %d\n", scenario.name.c_str(), run + 1, runs);
    RemoveBitmaps(dir);
    const bench::TRunFigures ours =
        bench::RunTimed(Command({options.program}, dir, Join(dir, "listing.txt")));
    CheckRun(ours, dir, result, "celdump");
    walls.push_back(ours.wall);
    users.push_back(ours.user);
    systems.push_back(ours.system);
    result.median.peakResidentKiB = std::max(result.median.peakResidentKiB, ours.peakResidentKiB);
    if (run == 0) CheckOutputs(dir, result);
    if (scenario.minimalLoopFloor) {
      const bench::TRunFigures floor =
          bench::RunTimed(Command({options.minimalLoop}, dir, Join(dir, "minimal.txt")));
      CheckRun(floor, dir, result, "the minimal loop");
      floorWalls.push_back(floor.wall);
    }
    if (scenario.copyFloor) {
      RemoveBitmaps(floorDir);
      std::vector<std::string> args = {options.writeFloor};
      for (const std::string& name : Bitmaps(dir)) {
        args.push_back(name);
        args.push_back(std::to_string(FileSize(Join(dir, name))));
      }
      const bench::TRunFigures read = bench::RunTimed(Command({"cat", volume}, dir, ""));
      CheckRun(read, dir, result, "cat");
      const bench::TRunFigures write = bench::RunTimed(Command(args, floorDir, ""));
      CheckRun(write, floorDir, result, "the write floor");
      floorWalls.push_back(read.wall + write.wall);
      // The design's bitmap requests alone, one picture of one cel per file.
      RemoveBitmaps(floorDir);
      const std::vector<std::string> names = Bitmaps(dir);
      std::vector<std::string> rows = {options.writeFloor, "--rows"};
      for (std::size_t i = 0; i < names.size() && i < scenario.cels.size(); ++i) {
        rows.push_back(names[i]);
        rows.push_back(std::to_string(scenario.cels[i].width));
        rows.push_back(std::to_string(scenario.cels[i].height));
      }
      const bench::TRunFigures rowWrites = bench::RunTimed(Command(rows, floorDir, ""));
      CheckRun(rowWrites, floorDir, result, "the row-write floor");
      rowFloorWalls.push_back(read.wall + rowWrites.wall);
      for (const std::string& name : names) {
        if (FileSize(Join(floorDir, name)) != FileSize(Join(dir, name))) {
          Problem(result, "the row-write floor's " + name + " differs in length from celdump's");
        }
      }
    }
  }
  result.walls = walls;
  result.median.wall = Median(walls);
  result.median.user = Median(users);
  result.median.system = Median(systems);
  if (!floorWalls.empty()) {
    result.floorWall = Median(floorWalls);
    result.rowFloorWall = Median(rowFloorWalls);
    result.floorName = scenario.minimalLoopFloor ? "minimal loop" : "cat + 1 MiB writes";
  }
  if (scenario.minimalLoopFloor &&
      ReadFile(Join(dir, "listing.txt")) != ReadFile(Join(dir, "minimal.txt"))) {
    Problem(result, "the minimal loop's listing differs from celdump's");
  }

  RemoveBitmaps(floorDir);
  return result;
}

// The requests, counted once under strace. Part 0: celdump (and, where asked,
// celdump once more over the bitmaps it left); part 1: the minimal loop. The
// parts run at the same time, each on a thread of its own.
void TraceScenario(TResult& result, const TOptions& options, int part) {
  const TScenario& scenario = *result.scenario;
  const std::string dir = Join(options.work, scenario.name);
  const std::string volume = Join(dir, "ressci.000");
  if (part == 1) {
    // The floor must make the same requests as celdump, but for the start-up
    // check of standard output.
    const bench::TTrace floor =
        bench::RunTraced(Command({options.minimalLoop}, dir, Join(dir, "minimal-traced.txt")));
    bench::TCounts want = result.expected.calls;
    want.erase("stdout fcntl");
    result.minimalLoopExact = SameCalls(want, floor.calls, result, "minimal loop requests");
    return;
  }
  RemoveBitmaps(dir);
  result.trace = bench::RunTraced(Command({options.program}, dir, Join(dir, "traced.txt")));
  if (result.trace.status != 0) Problem(result, "celdump under strace did not end with status 0");
  result.requestsExact = SameCalls(result.expected.calls, result.trace.calls, result, "requests");
  if (result.trace.stdoutBytes != result.expected.stdoutBytes ||
      result.trace.bitmapBytes != result.expected.bitmapBytes) {
    Problem(result, "bytes written differ from the expected");
    result.requestsExact = false;
  }
  result.ratio = static_cast<double>(bench::Total(result.trace.calls)) /
                 static_cast<double>(bench::Total(result.expected.calls));
  if (scenario.alsoWithFilesPresent) {
    const bench::TExpected again = bench::ExpectedRequests(volume, true);
    const bench::TTrace trace =
        bench::RunTraced(Command({options.program}, dir, Join(dir, "traced.txt")));
    result.withFilesPresent = again.calls;
    result.withFilesPresentExact =
        SameCalls(again.calls, trace.calls, result, "requests over existing bitmaps");
    if (!result.withFilesPresentExact) result.requestsExact = false;
  }
  RemoveBitmaps(dir);
}

const TResult* Find(const std::vector<TResult>& results, const std::string& name) {
  for (const TResult& result : results) {
    if (result.scenario->name == name) return &result;
  }
  return nullptr;
}

double PerEntry(const TResult& result) {
  return result.median.wall / static_cast<double>(result.expected.entries);
}

// The one-minute load average: how busy the machine was with other work.
double LoadAverage() {
  double load = 0;
  if (std::FILE* loadavg = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(loadavg, "%lf", &load) != 1) load = 0;
    std::fclose(loadavg);
  }
  return load;
}

double gLoadAtStart = 0;

std::string Machine(const std::string& work) {
  char text[512];
  utsname name;
  ::uname(&name);
  std::string cpu = "unknown CPU";
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.compare(0, 10, "model name") == 0) {
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  }
  struct statfs fs;
  std::string where = "unknown file system";
  if (::statfs(work.c_str(), &fs) == 0) {
    if (fs.f_type == 0x01021994)
      where = "tmpfs";
    else if (fs.f_type == 0xEF53)
      where = "ext4";
    else if (fs.f_type == 0x9123683E)
      where = "btrfs";
    else if (fs.f_type == 0x58465342)
      where = "xfs";
    else if (fs.f_type == 0x794C7630)
      where = "overlayfs";
  }
  std::snprintf(text, sizeof text,
                "%ld cores (%s), Linux %s, volumes and bitmaps on %s (%s); load average %.1f "
                "at the start, %.1f at the end (other work on the machine)",
                ::sysconf(_SC_NPROCESSORS_ONLN), cpu.c_str(), name.release, where.c_str(),
                work.c_str(), gLoadAtStart, LoadAverage());
  return text;
}

void PrintTable(const std::vector<TResult>& results, const TOptions& options) {
  std::printf("machine: %s\n", Machine(options.work).c_str());
  std::printf("runs per scenario: %d (median wall, user, system; largest peak resident memory)\n\n",
              options.smoke ? 1 : options.runs);
  std::printf(
      "| scenario | what | entries | cels | wall s | user s | sys s | peak RSS MiB |"
      " req/entry | req/cel | requests | expected | ratio | MB written | floor | floor s |"
      " x floor |\n");
  std::printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|--:|--:|\n");
  for (const TResult& r : results) {
    const bench::TCounts& calls = r.trace.calls;
    const double entries = static_cast<double>(r.expected.entries);
    const double perEntry =
        static_cast<double>(bench::TotalFor(calls, "volume") + bench::TotalFor(calls, "stdout")) /
        entries;
    char perCel[32] = "-";
    if (r.expected.cels > 0) {
      std::snprintf(perCel, sizeof perCel, "%.2f",
                    static_cast<double>(bench::TotalFor(calls, "bitmap")) /
                        static_cast<double>(r.expected.cels));
    }
    char floor[64] = "-";
    char times[32] = "-";
    if (r.floorWall > 0) {
      std::snprintf(floor, sizeof floor, "%.3f", r.floorWall);
      std::snprintf(times, sizeof times, "%.2f", r.median.wall / r.floorWall);
    }
    std::printf(
        "| %s | %s | %llu | %llu | %.3f | %.3f | %.3f | %.1f | %.3f | %s | %llu | %llu |"
        " %s | %.1f | %s | %s | %s |\n",
        r.scenario->name.c_str(), r.scenario->title.c_str(),
        static_cast<unsigned long long>(r.expected.entries),
        static_cast<unsigned long long>(r.expected.cels), r.median.wall, r.median.user,
        r.median.system, static_cast<double>(r.median.peakResidentKiB) / 1024.0, perEntry, perCel,
        static_cast<unsigned long long>(bench::Total(calls)),
        static_cast<unsigned long long>(bench::Total(r.expected.calls)),
        r.requestsExact ? "1.00" : (std::to_string(r.ratio) + " (MISMATCH)").c_str(),
        static_cast<double>(r.trace.stdoutBytes + r.trace.bitmapBytes) / 1e6,
        r.floorWall > 0 ? r.floorName.c_str() : "-", floor, times);
  }

  std::printf("\nrequests by file and call (traced = expected unless marked):\n\n");
  for (const TResult& r : results) {
    std::printf("%s:", r.scenario->name.c_str());
    for (const auto& [key, count] : r.expected.calls) {
      const auto traced = r.trace.calls.find(key);
      const std::uint64_t got = traced == r.trace.calls.end() ? 0 : traced->second;
      std::printf(" %s %llu%s;", key.c_str(), static_cast<unsigned long long>(count),
                  got == count ? "" : (" (traced " + std::to_string(got) + ")").c_str());
    }
    std::printf(" other calls (loader, start-up, exit) %llu\n",
                static_cast<unsigned long long>(bench::Total(r.trace.otherCalls)));
    if (r.scenario->alsoWithFilesPresent) {
      std::printf("%s, run again over the bitmaps it left:", r.scenario->name.c_str());
      for (const auto& [key, count] : r.withFilesPresent) {
        if (key.compare(0, 7, "bitmap ") == 0) {
          std::printf(" %s %llu;", key.c_str(), static_cast<unsigned long long>(count));
        }
      }
      std::printf(" traced the same: %s\n", r.withFilesPresentExact ? "yes" : "NO");
    }
    if (r.scenario->minimalLoopFloor) {
      std::printf(
          "%s, minimal loop: the same requests as celdump but the start-up check "
          "(stdout fcntl): %s\n",
          r.scenario->name.c_str(), r.minimalLoopExact ? "yes" : "NO");
    }
  }

  bool anyProblem = false;
  for (const TResult& r : results) {
    for (const std::string& problem : r.problems) {
      if (!anyProblem) std::printf("\nproblems:\n");
      anyProblem = true;
      std::printf("- %s: %s\n", r.scenario->name.c_str(), problem.c_str());
    }
  }
  if (options.smoke) {
    std::printf("\nsmoke run: %s\n", gFailed ? "FAILED" : "requests and bytes exact");
    return;
  }

  std::printf("\ntargets:\n");
  bool exact = true;
  bool memory = true;
  for (const TResult& r : results) {
    exact = exact && r.requestsExact;
    memory = memory && r.median.peakResidentKiB < 24 * 1024;
  }
  std::printf("- requests exactly as designed (ratio 1.00) in every scenario: %s\n",
              exact ? "met" : "MISSED");
  std::printf("- peak resident memory under 24 MiB in every scenario: %s\n",
              memory ? "met" : "MISSED");
  if (const TResult* a = Find(results, "a"); a != nullptr && a->floorWall > 0) {
    const double times = a->median.wall / a->floorWall;
    std::printf("- scenario a within 1.10 x of the minimal loop: %.3f x: %s\n", times,
                times <= 1.10 ? "met" : "MISSED");
  }
  const TResult* small = Find(results, "e-10k");
  const TResult* large = Find(results, "a");
  if (small != nullptr && large != nullptr) {
    const double kib10k = static_cast<double>(small->median.peakResidentKiB);
    const double kib1m = static_cast<double>(large->median.peakResidentKiB);
    std::printf(
        "- peak resident memory flat from 10,000 to 1,000,000 entries: %.0f KiB -> %.0f "
        "KiB: %s\n",
        kib10k, kib1m, kib1m - kib10k <= 256 ? "met" : "MISSED");
    const double ratio = PerEntry(*large) / PerEntry(*small);
    std::printf(
        "- time per entry at 1,000,000 within 10 %% of that at 10,000: %.3f us -> %.3f us "
        "(%.3f x): %s\n",
        PerEntry(*small) * 1e6, PerEntry(*large) * 1e6, ratio,
        ratio >= 0.90 && ratio <= 1.10 ? "met" : "MISSED");
    if (const TResult* middle = Find(results, "e-100k")) {
      std::printf("  (at 100,000: %.3f us per entry, %lld KiB)\n", PerEntry(*middle) * 1e6,
                  static_cast<long long>(middle->median.peakResidentKiB));
    }
  }
  if (const TResult* d = Find(results, "d"); d != nullptr && d->floorWall > 0) {
    const double times = d->median.wall / d->floorWall;
    std::printf("- scenario d within 1.5 x of the machine's copy speed: %.3f x: %s\n", times,
                times <= 1.5 ? "met" : "MISSED");
    std::printf(
        "  (cat + the design's bitmap requests alone, one write per row and its position "
        "queries: %.3f s; celdump is %.2f x that, the copy floor is %.2f x that)\n",
        d->rowFloorWall, d->median.wall / d->rowFloorWall, d->floorWall / d->rowFloorWall);
  }
}

constexpr char kUsage[] =
    "usage: celdump_bench --work DIR [--runs N] [--smoke] [--only a,b,c,d,e-10k,e-100k]\n"
    "                     [--program PATH]\n"
    "Runs the benchmark's scenarios in DIR (made if need be) and prints the results table;\n"
    "--smoke runs tiny scenarios once each and checks only what is exact.\n";

[[noreturn]] void Misuse(const char* problem, const char* argument) {
  tool::Misuse("celdump_bench", problem, argument, kUsage);
}

TOptions ParseOptions(int argc, char** argv) {
  if (tool::AsksForHelp(argc, argv)) tool::Help(kUsage);
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takesValue =
        arg == "--work" || arg == "--runs" || arg == "--only" || arg == "--program";
    if (takesValue && i + 1 >= argc) Misuse("missing value of ", argv[i]);
    if (arg == "--work") {
      options.work = argv[++i];
    } else if (arg == "--runs") {
      std::uint64_t runs = 0;
      if (!tool::ParseNumber(argv[++i], 1000, runs) || runs == 0) {
        Misuse("not a number of runs: ", argv[i]);
      }
      options.runs = static_cast<int>(runs);
    } else if (arg == "--smoke") {
      options.smoke = true;
    } else if (arg == "--only") {
      std::stringstream names(argv[++i]);
      std::string name;
      while (std::getline(names, name, ',')) options.only.insert(name);
    } else if (arg == "--program") {
      options.program = argv[++i];
    } else if (tool::IsOption(argv[i])) {
      Misuse("unknown option ", argv[i]);
    } else {
      Misuse("unexpected argument ", argv[i]);
    }
  }
  if (options.work.empty()) Misuse("missing argument", " --work DIR");
  for (const std::string& name : options.only) {
    bool known = false;
    for (const TScenario& scenario : Scenarios(options.smoke))
      known = known || scenario.name == name;
    if (!known) Misuse("no such scenario: ", name.c_str());
  }
  MakeDirs(options.work);
  char resolved[4096];
  if (::realpath(options.work.c_str(), resolved) != nullptr) options.work = resolved;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const TOptions options = ParseOptions(argc, argv);
    gLoadAtStart = LoadAverage();
    if (!bench::OnPath("strace")) throw std::runtime_error("strace is needed (Debian: strace)");
    const std::vector<TScenario> scenarios = Scenarios(options.smoke);
    // The timed runs one after the other on a quiet machine, then every
    // strace count at once (strace slows each request down a lot).
    std::vector<TResult> results;
    for (const TScenario& scenario : scenarios) {
      if (!options.only.empty() && options.only.count(scenario.name) == 0) continue;
      results.push_back(RunScenario(scenario, options));
    }
    std::fprintf(stderr, "counting requests under strace, all scenarios at once\n");
    std::vector<std::thread> counts;
    for (TResult& result : results) {
      counts.emplace_back(TraceScenario, std::ref(result), std::cref(options), 0);
      if (result.scenario->minimalLoopFloor) {
        counts.emplace_back(TraceScenario, std::ref(result), std::cref(options), 1);
      }
    }
    for (std::thread& count : counts) count.join();
    PrintTable(results, options);
    return gFailed ? 1 : 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "celdump_bench: %s\n", error.what());
    return 2;
  }
}
