// The run and the checks of the fuzz targets: the real scan and picture
// export on a volume made from the fuzzer's input, through the real checked
// file, in a scratch directory of its own.
//
// The volume is written to "ressci.000", the program's run (RunProgram, as
// main calls it) scans it and reports its failure, if any, and then the
// harness checks what the program must never break:
//   - the volume is byte for byte as it was written (for a sparse one: its
//     length, its stretches, and zeros in the rest of its data);
//   - after a complete run every file written is a complete bitmap (its size
//     field equals its length, which is 1078 plus height times stride);
//     after a failed run at most one file is not.
//   - once a request has failed (refused or cut short), the program makes no
//     further request but those of the report on standard output (so a loop
//     that would run for ever is also found as soon as a limit below stops it).
// A violation aborts, which libFuzzer records as a crash.
//
// Caps, so that one input cannot fill the disk or take long: the fault seam
// of the test build gives the files a small disk (kDiskBytes per input, at
// most kBitmapFiles files created) and the run at most kRequests OS requests
// (a cel of width 0 and height 65535 costs two requests a row and writes
// nothing). A run past a cap ends with the full-disk or I/O error failure, a
// path of the program like any other. Files the program leaves open after a
// failure are closed, and every file is removed, between inputs.
//
// Static state of the program (the palette table kept from picture to
// picture, the standard output stream) persists from one input to the next;
// standard output is /dev/null.
#include "fuzz/fuzz_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "fileio/checked_file.h"
#include "fileio/os.h"
#include "scan/run.h"
#include "testing/expected_bitmap.h"
#include "testing/fault_seam.h"
#include "testing/files.h"
#include "testing/sparse_check.h"
#include "testing/volume_builder.h"

namespace {

constexpr std::int64_t kDiskBytes = 16 << 10;
constexpr std::int32_t kBitmapFiles = 4;
constexpr std::int64_t kRequests = 20000;

char gScratch[256];

void RemoveScratch() {
  if (::chdir("/") != 0) return;
  if (DIR* dir = ::opendir(gScratch)) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string path = std::string(gScratch) + "/" + entry->d_name;
      ::unlink(path.c_str());
    }
    ::closedir(dir);
  }
  ::rmdir(gScratch);
}

// A finished bitmap: its length is what its header says.
bool IsCompleteBitmap(const volume::Bytes& bytes) {
  if (bytes.size() < bmp::kRowsAt || bytes[0] != 'B' || bytes[1] != 'M') return false;
  const std::uint32_t width = volume::Read32(bytes, bmp::kWidthAt);
  const std::uint32_t height = 0u - volume::Read32(bytes, bmp::kHeightAt);
  const std::uint64_t length = bmp::FileLength(width, height);
  return volume::Read32(bytes, bmp::kSizeAt) == length && bytes.size() == length &&
         volume::Read32(bytes, bmp::kRowsAtAt) == bmp::kRowsAt;
}

void Fail(const char* what) {
  // Standard error is the fuzzer's; the program itself never writes there.
  std::fprintf(stderr, "fuzz_volume: %s\n", what);
  std::abort();
}

// Checks the scratch directory after a run, then empties it.
void CheckAndClear(std::uint64_t length, const std::vector<volume::TStretch>& stretches,
                   bool failed) {
  const std::string difference = volume::SparseDifference(volume::kVolumeName, length, stretches);
  if (!difference.empty()) Fail(("the volume was changed: " + difference).c_str());
  int incomplete = 0;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) Fail("cannot read the scratch directory");
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (std::strcmp(entry->d_name, volume::kVolumeName) == 0) continue;
    if (!IsCompleteBitmap(ReadAll(entry->d_name))) ++incomplete;
    ::unlink(entry->d_name);
  }
  ::closedir(dir);
  if (incomplete > (failed ? 1 : 0)) Fail("a bitmap is incomplete");
}

// The scratch directory is made at the first input, not at start: with
// -jobs the first process only starts the others, which write their logs
// into the directory it was started in.
void EnterScratch() {
  if (gScratch[0] != '\0') return;
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::snprintf(gScratch, sizeof gScratch, "%s/celdump-fuzz-XXXXXX", base);
  if (::mkdtemp(gScratch) == nullptr || ::chdir(gScratch) != 0) Fail("no scratch directory");
  std::atexit(RemoveScratch);
}

}  // namespace

namespace fuzz {

void SetUp() {
  // The listing goes nowhere, not to the fuzzer's terminal.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) Fail("no /dev/null");
  ::close(null);
  os::StartUp();
}

void RunOne(std::uint64_t length, const std::vector<volume::TStretch>& stretches) {
  EnterScratch();
  try {
    volume::WriteSparseVolume(volume::kVolumeName, length, stretches);
  } catch (const std::exception& error) {
    Fail(error.what());
  }
  os::seam::SetLimits(kDiskBytes, kBitmapFiles, kRequests);
  SetFailureCode(0);
  // The program's own run: the scan, the listing written out, the report.
  const bool failed = RunProgram() != 0;
  if (os::seam::RequestsAfterFailure() != 0) Fail("requests were made after a failure");
  os::seam::CloseLeftOpen();
  CheckAndClear(length, stretches, failed);
}

}  // namespace fuzz
