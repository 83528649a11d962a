// Runs the built program in a fresh temporary directory and captures what it
// does: exit status, standard output bytes, standard error bytes.
//
// The program is the one CMake built, or the one named by CELDUMP_PROGRAM,
// started through CELDUMP_LAUNCHER when that is set (for example "wine").
#pragma once

#include <string>
#include <vector>

#include "../unit/temp_dir.h"
#include "tools/volume_builder.h"

namespace blackbox {

enum class TOutput {
  kFile,        // standard output redirected to a file
  kPipe,        // a pipe read to its end
  kTerminal,    // a pseudo-terminal in raw mode (a character device)
  kClosedPipe,  // a pipe whose reader is gone before the program starts
  kClosed,      // no standard output at all
  kDevFull,     // /dev/full: a character device whose writes fail with ENOSPC
};

struct TRun {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  // Why the harness stopped the program (the test has failed then); empty
  // when it ended by itself.
  std::string stopped;
};

struct TOptions {
  // Another program than the one under test (for example the test build
  // celdump_faults); empty: the program under test.
  std::string program;
  // NAME=VALUE pairs added to the program's environment.
  std::vector<std::string> environment;
  // With TOutput::kPipe: the reader takes this many bytes, then closes its end
  // while the program may still be writing.
  std::size_t pipeReadLimit = static_cast<std::size_t>(-1);
  // The largest file the program may write (RLIMIT_FSIZE), in bytes; 0: no limit.
  std::uint64_t fileSizeLimit = 0;
  // The program is stopped when it has not ended after this time, or when it
  // has written more than `outputLimit` bytes to standard output.
  std::chrono::milliseconds timeLimit = std::chrono::seconds(120);
  std::uintmax_t outputLimit = std::uintmax_t{64} << 20;
  // A command line to run instead of the program under test, as it is (no
  // launcher): for the harness's own tests.
  std::vector<std::string> command;
};

// Runs the program with `dir` as its working directory.
TRun Run(const std::string& dir, TOutput output = TOutput::kFile, const TOptions& options = {});

// The program under test, as Run starts it (CELDUMP_PROGRAM or the built one).
std::string ProgramPath();
// Whether the program runs through a launcher (CELDUMP_LAUNCHER, e.g. wine).
bool HasLauncher();

// The program's file name as the failure report gives it ("celdump", "celdump.exe").
std::string ModuleName(const std::string& program = ProgramPath());

// The report's first line for a failure of `className` anywhere, as a regular
// expression, followed by the literal second line `message` plus the full stop.
bool IsFailureReport(const std::string& text, const std::string& className,
                     const std::string& message, const std::string& module = ModuleName());

// The location (the 8 hex digits) named by the report at the end of `out`.
std::string ReportLocation(const std::string& out);

// The listing part of `out`: everything before the report.
std::string ListingPart(const std::string& out);

// True when the program under test is the Windows one (a .exe), started
// through a launcher such as wine.
bool UnderWine();

// What wine's console host puts on a terminal for these writes of the program:
// it hides the cursor before each write and shows it again after it. (Windows
// itself would show the text alone.)
std::string WineConsoleBytes(const std::vector<std::string>& writes);

}  // namespace blackbox
