// The benchmark's command line.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace bench {

struct TOptions {
  std::filesystem::path work;  // the working folder, made if need be, as an absolute path
  int runs = 5;                // timed runs per scenario (1 in the smoke run)
  bool smoke = false;
  std::set<std::string> only;  // the scenarios to run; empty: all
  std::string program = CELDUMP_PROGRAM;
  // The floors, built beside the benchmark.
  std::string minimalLoop = MINIMAL_LOOP_PROGRAM;
  std::string writeFloor = WRITE_FLOOR_PROGRAM;
  // What starts every timed run (measured_start).
  std::string starter = MEASURED_START_PROGRAM;
};

// Reads the command line; --help and a misuse end the program here.
TOptions ParseOptions(int argc, char** argv);

}  // namespace bench
