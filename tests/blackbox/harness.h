// Runs the built program in a fresh temporary directory and captures what it
// does: exit status, standard output bytes, standard error bytes.
//
// The program is the one CMake built, or the one named by CELDUMP_PROGRAM,
// started through CELDUMP_LAUNCHER when that is set (for example "wine").
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/volume_builder.h"

namespace blackbox {

enum class TOutput {
  kFile,        // standard output redirected to a file
  kPipe,        // a pipe read to its end
  kTerminal,    // a pseudo-terminal in raw mode (a character device)
  kClosedPipe,  // a pipe whose reader is gone before the program starts
  kClosed,      // no standard output at all
  kDevFull,     // /dev/full: a character device whose writes fail with ENOSPC
  kReadOnly,    // a file open for reading only: every write is refused (EBADF)
};

struct TRun {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  // Standard output as strace -y names it: the file's path, pipe:[INODE] or
  // the terminal's device.
  std::string outputName;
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
  // The most files the program may hold open (RLIMIT_NOFILE), standard
  // descriptors included; 0: unchanged.
  std::uint64_t openFileLimit = 0;
  // Standard input, standard error closed when the program starts (standard
  // output: TOutput::kClosed).
  bool closedStdInput = false;
  bool closedStdError = false;
  // An errno: every write the program makes on a descriptor of 3 or above is
  // refused with it by the kernel (testing/refused_writes.h); 0: none.
  int refusedWriteError = 0;
  // Command-line arguments (the program ignores them).
  std::vector<std::string> arguments;
  // When set, the program (and its launcher) runs under strace, which writes
  // every system call of each process into syscallTrace + "." + its pid
  // (syscalls::TraceCommand; syscalls::TraceLines reads them back).
  std::string syscallTrace;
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

// A test's own folder for one volume: WriteVolume writes the volume there, and
// RunIt runs the program in the folder and checks what every run must keep:
// nothing on standard error, and the volume (when there is one) as it was
// written.
struct VolumeTest : ::testing::Test {
  TTempDir dir;
  volume::Bytes written;

  std::string Volume() const { return dir.File("ressci.000"); }
  void WriteVolume(const volume::Bytes& bytes);
  TRun RunIt(TOutput output = TOutput::kFile);
};

// The program under test, as Run starts it (CELDUMP_PROGRAM or the built one).
std::string ProgramPath();
// The script that reads bitmaps back with Pillow (CELDUMP_BITMAP_CHECK or the
// source tree's).
std::string BitmapCheckPath();
// The test build with the fault seam that goes with the program under test
// (CELDUMP_FAULTS_PROGRAM, or the built celdump_faults beside the built
// program); empty when there is none, as for the Windows program.
std::string FaultsProgram();

// The program's file name as the failure report gives it ("celdump", "celdump.exe").
// Under qemu-aarch64 too: the emulator answers /proc/self/exe with the path of
// the program it runs, not with its own.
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

// True when the program under test is a script run by node (the WebAssembly
// build, celdump.js), started through a launcher.
bool UnderNode();

// Why node cannot show a case with standard output closed.
inline constexpr const char* kNodeReopensClosedOutput =
    "node gives a standard descriptor that is closed when it starts /dev/null, open for reading "
    "and writing: the program finds a usable standard output there (as with > /dev/null) and "
    "cannot tell that it was closed";

// True when the program under test runs as root (under wine, started as root,
// it runs as an unprivileged user: see tests/wine/wine-leg.sh).
bool ProgramRunsAsRoot();

// Makes the mounts of this test process its own (a private mount namespace),
// so that whatever it mounts is gone when it ends. False when it may not (it
// is not root, or the system has no mount namespaces).
bool PrivateMountNamespace();

// Files by name, with their bytes.
using TFiles = std::map<std::string, volume::Bytes>;

// Every regular file in `dir` (links followed).
TFiles DirectoryFiles(const std::string& dir);

// What a run left beside the volume: every regular file in `dir` but
// ressci.000.
TFiles FilesBesideVolume(const std::string& dir);

// A run of the program under test on a volume of `bytes` in a folder of its
// own, and the files it left there beside the volume: the oracle of a test
// whose own run meets a failure.
struct TReferenceRun {
  TRun run;
  TFiles files;
};
TReferenceRun ReferenceRun(const volume::Bytes& bytes);

// The result of every write request on the run's standard output, in order:
// the bytes each one took.
std::vector<long> OutputWrites(const std::string& trace, const TRun& run);

// What wine's console host puts on a terminal for these writes of the program:
// it hides the cursor before each write and shows it again after it. (Windows
// itself would show the text alone.)
std::string WineConsoleBytes(const std::vector<std::string>& writes);

}  // namespace blackbox
