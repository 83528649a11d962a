// Running the program: in a folder given, with standard output connected as
// asked (a file, a pipe, a terminal, closed, ...), watched until it ends or a
// limit is passed, and what it did captured: exit status, standard output
// bytes, standard error bytes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "folders.h"
#include "testing/refused_calls.h"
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
  // A kind of call the kernel refuses with an errno (testing/refused_calls.h;
  // under node the preload testing/refused_calls_node.js refuses it); an
  // errno of 0: none.
  refused::TRefusal refusal;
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

  std::string Volume() const { return dir.File(kVolumeName); }
  void WriteVolume(const volume::Bytes& bytes);
  TRun RunIt(TOutput output = TOutput::kFile);
};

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

}  // namespace blackbox
