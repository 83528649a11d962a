// Running a program the way the benchmark measures it: in a working
// directory, standard output to a file, standard error to another, with its
// times and peak resident memory from the kernel (wait4, taken by a small
// starter, bench/measured_start.cpp, so that the peak is the program's own and
// not the benchmark's memory at a fork), or under strace with every system call
// attributed to the file it was made on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/request_model.h"

namespace bench {

struct TCommand {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no slash
  std::string dir;                // working directory
  std::string stdoutPath;         // standard output, truncated first; empty: /dev/null
  std::string stderrPath;         // standard error, truncated first; empty: /dev/null
};

struct TRunFigures {
  double wall = 0;    // seconds
  double user = 0;    // seconds
  double system = 0;  // seconds
  std::int64_t peakResidentKiB = 0;
  // The starter's own resident memory at its fork: the floor under the peak.
  std::int64_t starterResidentKiB = 0;
  int status = -1;  // exit status, -1 when the program did not exit
};

// Runs the command through `starter` (measured_start), which forks and waits
// for it and tells its figures.
TRunFigures RunTimed(const TCommand& command, const std::string& starter);

struct TTrace {
  // Calls on the volume, the bitmap files and standard output, keyed as in
  // TExpected::calls ("volume read", "bitmap seek SEEK_CUR", ...); a call of
  // none of the request kinds under its own name ("volume mmap").
  TCounts calls;
  // Every other call of the process (loader, start-up, exit), by name.
  TCounts otherCalls;
  std::uint64_t stdoutBytes = 0;  // sum of write() results on standard output
  std::uint64_t bitmapBytes = 0;  // sum of write() results on bitmap files
  int status = -1;
};

// Runs the command under strace; the trace flows through a pipe and is counted
// as it comes. Several may run at once, from different threads.
TTrace RunTraced(const TCommand& command);

// True when `name` can be run from PATH.
bool OnPath(const std::string& name);

}  // namespace bench
